#pragma once
// UTF-16 forms of slopHits and scrubSlop and their limits. Internal to this folder.
#include <unicode/unistr.h>

#include <vector>

#include "llm-translate/cleanup/slop.h"

namespace korvi::llm::detail {

// Matcher time limit for slop patterns (RegexMatcher::setTimeLimit units).
inline constexpr int32_t kSlopBaseTimeLimit = 20;
int32_t slopTimeLimit(int32_t textLength);

// A rule's result may be at most this many times the input plus this many
// UTF-16 units; a longer one is discarded like a rule that failed.
inline constexpr int32_t kSlopGrowthFactor = 4;
inline constexpr int32_t kSlopGrowthAllowance = 4096;

std::vector<icu::UnicodeString> slopHits(const icu::UnicodeString& text, const CompiledSlop& slop);
icu::UnicodeString scrubSlop(const icu::UnicodeString& input, const CompiledSlop& slop);

}  // namespace korvi::llm::detail
