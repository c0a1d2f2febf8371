#include "llm-translate/cleanup/rejection.h"

#include "llm-translate/cleanup/character_case.h"

namespace korvi::llm {
namespace {

using icu::RegexPattern;
using icu::UnicodeString;

struct RefusalPatterns {
  std::unique_ptr<RegexPattern> english;
  std::unique_ptr<RegexPattern> french;
  std::unique_ptr<RegexPattern> sourceApology;
};

const RefusalPatterns& refusalPatterns() {
  static const RefusalPatterns patterns = [] {
    const uint32_t flags = UREGEX_CASE_INSENSITIVE;
    RefusalPatterns p;
    p.english = detail::compileFixedPattern(
        R"re(^(i['’]?m sorry|sorry,? (but )?i (can|am)|i can(['’]?t|not) (assist|help|fulfill|comply|translate|provide|do that)|i apologi[sz]e|as an ai|i['’]?m (unable|not able) to))re",
        flags);
    p.french = detail::compileFixedPattern(
        R"re(^(je suis d[ée]sol[ée]|d[ée]sol[ée],? (mais )?je ne peux|je ne peux pas (traduire|r[ée]pondre|aider|vous aider)|en tant qu['’]ia))re",
        flags);
    // Both apostrophes, as in the refusal patterns: a host's text has "’" as
    // often as "'" ("I’m sorry, I can’t make it tonight").
    p.sourceApology = detail::compileFixedPattern(
        R"re(^(d[ée]sol[ée]|pardon|je (ne )?(peux|suis) pas|je m['’]excuse|excuse|sorry|i['’]?m sorry|i can['’]?t|i apologi))re",
        flags);
    return p;
  }();
  return patterns;
}

bool opensWith(const RegexPattern& pattern, const UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

}  // namespace

std::optional<Rejection> rejection(std::string_view text, std::string_view source,
                                   Direction direction) {
  if (text.empty()) return Rejection{"empty", "Réponse vide du modèle"};
  const RefusalPatterns& p = refusalPatterns();
  const UnicodeString reply = detail::toUnicode(text);
  const UnicodeString from = detail::toUnicode(source);
  bool refused = opensWith(*p.english, reply);
  if (!refused && direction == Direction::enFr) refused = opensWith(*p.french, reply);
  if (refused && !opensWith(*p.sourceApology, detail::trimmed(from))) {
    return Rejection{"refusal", "Le modèle a refusé de traduire"};
  }
  if (detail::graphemeCount(reply) > 2 * detail::graphemeCount(from) + 80) {
    return Rejection{"runaway", "Sortie trop longue pour être une traduction"};
  }
  return std::nullopt;
}

}  // namespace korvi::llm
