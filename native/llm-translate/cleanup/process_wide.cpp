// The forms that read the process's direction and rules. Kept in their own
// file so that code using only the explicit forms does not need the rules
// library at link time.
#include "llm-translate/cleanup/clean.h"
#include "llm-translate/cleanup/rejection.h"
#include "llm-translate/cleanup/slop.h"
#include "llm-translate/rules/direction_rules.h"

namespace korvi::llm {

std::string clean(std::string_view text, std::string_view source) {
  return clean(text, source, direction());
}

const CompiledSlop& compiledSlop() {
  static const CompiledSlop compiled = compileSlop(rules().slop);
  return compiled;
}

std::vector<std::string> slopHits(std::string_view text) { return slopHits(text, compiledSlop()); }

std::string scrubSlop(std::string_view text) { return scrubSlop(text, compiledSlop()); }

std::optional<Rejection> rejection(std::string_view text, std::string_view source) {
  return rejection(text, source, direction());
}

}  // namespace korvi::llm
