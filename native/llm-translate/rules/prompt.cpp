/*
 * Builds the texts sent to the model for one source line, and repairs dictated French before the
 * model sees it. repairTranscript runs four stages of regular-expression repairs, each compiled
 * once into a function-local static, and handles the "de main" stage with a targeted scan.
 * prepareTurn trims the source and, for fr-en, repairs it, then splits the user turn into a head,
 * a middle and a tail of bracketed sections. userTurn puts the insisted wording after the head and
 * the words to avoid after the middle, so all model calls for a line can share one preparation.
 * baseTranscript starts a style's transcript with its instructions, then adds a prompt and a
 * response for each few-shot pair, built through the same userTurn.
 */
#include "llm-translate/rules/prompt.h"

#include <unicode/uchar.h>

#include "common/text.h"
#include "common/unicode.h"

namespace korvi::llm {

namespace {

// Upper bound, in grapheme clusters, on the context copied into a turn; longer context keeps only
// its first 1200 clusters.
constexpr size_t kContextLimit = 1200;

// One fixed repair: a pattern with its ICU flags, and a replacement template in which "$1" stands
// for a group.
struct Repair {
  const char* pattern;
  uint32_t flags;
  const char16_t* replacement;
};

// Each pattern is compiled once, in the order the repairs run.
const std::vector<std::pair<std::unique_ptr<icu::RegexPattern>, icu::UnicodeString>>& regexRepairs(int stage) {
  using Compiled = std::vector<std::pair<std::unique_ptr<icu::RegexPattern>, icu::UnicodeString>>;
  // Compiles the repairs in their listed order; compileFixedPattern aborts on a pattern that
  // fails, so every stage keeps all of its repairs.
  auto compile = [](std::initializer_list<Repair> repairs) {
    Compiled compiled;
    for (const auto& repair : repairs) {
      compiled.emplace_back(compileFixedPattern(repair.pattern, repair.flags), icu::UnicodeString(repair.replacement));
    }
    return compiled;
  };
  // "de main" dictated for "demain", except in set phrases.
  static const Compiled demain = compile({
      {"\\b(?<!coup )(?<!coups )(?<!poignée )(?<!poignées )(?<!tour )(?<!homme )(?<!hommes )(?<!changer )"
       "(?<!changé )(?<!change )(?<!passer )(?<!passé )(?<!passe )(?<!frein )(?<!jeu )(?<!jeux )(?<!bagage )"
       "(?<!bagages )de main\\b(?! (?:de maître|en main|d'œuvre|d'oeuvre|forte|droite|gauche|courante))",
       UREGEX_CASE_INSENSITIVE, u"demain"},
  });
  // A fragment such as ". Depuis dix ans." joins the sentence before it.
  static const Compiled fragments = compile({
      {"\\. (Depuis|Pendant|Il y a) ([^.!?]{1,40})\\.", 0, u" $1 $2."},
  });
  // Examples: "suis cache" becomes "suis cash", and "passé de 10k par mois." becomes "passé à 10k
  // par mois.".
  static const Compiled words = compile({
      {"\\b(être|etre|suis|sois) cache\\b", UREGEX_CASE_INSENSITIVE, u"$1 cash"},
      {"\\b(passée?s? )de (\\d[\\d  ]*(?:k|euros?|€|dollars?|\\$|abonnés|clients|users|utilisateurs)?"
       "(?: par mois| par an| par jour)?)([.!?,]|$)",
       UREGEX_CASE_INSENSITIVE, u"$1à $2$3"},
  });
  // "les gens disent ça ne ..." gets its missing "qui".
  static const Compiled relative = compile({
      {"\\b(gens|ceux|celles|mecs|types|personnes|devs|boîtes) (disent|pensent|croient|critiquent|font|"
       "répètent|racontent|vendent|promettent) (ça|cela) (n'|ne |ont |sont |vont |font |savent |peuvent )",
       UREGEX_CASE_INSENSITIVE, u"$1 qui $2 $3 $4"},
  });
  // Stage indices: 0 "de main", 1 fragments, 2 words, 3 relative; callers pass only 0 to 3. All
  // four statics are built the first time any stage is requested.
  static const Compiled* stages[] = {&demain, &fragments, &words, &relative};
  return *stages[stage];
}

// Each repair runs over the whole output of the one before it; replaceAll hands back the input
// unchanged if ICU reports a failure.
void applyRegexRepairs(int stage, icu::UnicodeString& text) {
  for (const auto& [pattern, replacement] : regexRepairs(stage)) text = replaceAll(*pattern, text, replacement);
}

// Whether the seven characters at `at` are "de main" in any case.
bool deMainAt(const icu::UnicodeString& text, int32_t at) {
  static constexpr char16_t kLiteral[] = u"de main";
  // Fewer than seven code units left cannot hold the literal.
  if (at + 7 > text.length()) return false;
  for (int32_t k = 0; k < 7; ++k) {
    // Compares one UTF-16 unit at a time after simple case folding, so "De MAIN" matches.
    if (u_foldCase(text.charAt(at + k), U_FOLD_CASE_DEFAULT) != kLiteral[k]) return false;
  }
  return true;
}

// The "de main" repair, as a replace-all of its pattern. Every match begins
// with the characters "de main" (no character folds to a longer sequence
// that could stand for part of them), so the pattern is tried only where they
// stand, looking around them; a plain search would run the pattern's
// look-behinds at every word boundary of the text.
void repairDeMain(icu::UnicodeString& text) {
  // The "de main" stage holds a single repair, so its pattern is the first entry.
  const auto& [pattern, replacement] = regexRepairs(0).front();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status)) return;
  icu::UnicodeString repaired;
  int32_t copied = 0;
  // Setting at = end - 1 before the increment resumes the scan just after a match, so matches
  // never overlap, as in a replace-all.
  for (int32_t at = 0; at + 7 <= text.length(); ++at) {
    if (!deMainAt(text, at)) continue;
    // The region starts at the candidate, so lookingAt accepts only a match that begins there.
    matcher->region(at, text.length(), status);
    // Transparent bounds let the \b and the look-behinds see the text before the region; otherwise
    // "coup de main" would look as if it started the text and would be repaired.
    matcher->useTransparentBounds(true);
    matcher->useAnchoringBounds(false);
    if (!matcher->lookingAt(status) || U_FAILURE(status)) {
      // A rejected candidate, such as "de main d'œuvre", is skipped, and its status is reset so
      // that later candidates still run.
      status = U_ZERO_ERROR;
      continue;
    }
    int32_t end = matcher->end(status);
    repaired.append(text, copied, at - copied);
    repaired.append(replacement);
    copied = end;
    at = end - 1;
  }
  // With no match, copied stays 0 and the text is left as it was.
  if (copied == 0) return;
  repaired.append(text, copied, text.length() - copied);
  text = repaired;
}

// Writes "a = b | c = d" without brackets; callers open and close the section.
void appendPairs(std::string& out, const std::vector<TextPair>& pairs) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += " | ";
    out += pairs[i].first;
    out += " = ";
    out += pairs[i].second;
  }
}

// Leaves the section open; the caller appends the body and "]\n".
void openSection(std::string& out, const std::string& header) {
  out += '[';
  out += header;
  out += ": ";
}

}  // namespace

// Order: "de main", then fragment joins, then word repairs, then lower-casing, then the missing
// "qui".
std::string repairTranscript(std::string_view text) {
  icu::UnicodeString repaired = toUnicode(text);
  repairDeMain(repaired);
  applyRegexRepairs(1, repaired);
  applyRegexRepairs(2, repaired);
  // Lower-cases every occurrence that follows a space, not only the joined ones. Example: "Il
  // bosse ici. Depuis dix ans." becomes "Il bosse ici Depuis dix ans." in stage 1, then "Il bosse
  // ici depuis dix ans." here.
  repaired.findAndReplace(u" Depuis ", u" depuis ");
  repaired.findAndReplace(u" Pendant ", u" pendant ");
  repaired.findAndReplace(u" Il y a ", u" il y a ");
  applyRegexRepairs(3, repaired);
  return toUtf8(repaired);
}

LineTurn prepareTurn(const PromptRules& prompt, std::string_view text, std::string_view context,
                     const std::vector<TextPair>& examples, const std::vector<TextPair>& userGlossary,
                     const std::vector<TextPair>& socialWords) {
  const DirectionRules& rules = prompt.rules;
  std::string source = trimWhitespaceAndNewlines(text);
  LineTurn prepared;
  // Only fr-en is repaired; the repaired flag compares against the trimmed text, so trimming alone
  // never sets it.
  if (prompt.direction == Direction::frEn) {
    std::string repaired = repairTranscript(source);
    prepared.repaired = repaired != source;
    source = std::move(repaired);
  }

  std::string& turn = prepared.head;
  std::string trimmedContext = trimWhitespaceAndNewlines(context);
  if (!trimmedContext.empty()) {
    openSection(turn, rules.contextHeader);
    turn += graphemePrefix(trimmedContext, kContextLimit);
    turn += "]\n";
  }

  if (!examples.empty()) {
    turn += '[';
    turn += rules.examplesHeader;
    turn += ":\n";
    for (size_t i = 0; i < examples.size(); ++i) {
      if (i > 0) turn += '\n';
      turn += rules.frame + " " + examples[i].first + "\n" + rules.targetFrame + " " + examples[i].second;
    }
    turn += "]\n";
  }

  // Matching runs on the repaired source, the text the model sees; the pairs found are kept on the
  // LineTurn as well as written into the head.
  prepared.userWording = userGlossaryFor(source, userGlossary);
  if (!prepared.userWording.empty()) {
    openSection(turn, rules.userGlossaryHeader);
    appendPairs(turn, prepared.userWording);
    turn += "]\n";
  }

  // Social words are matched in the same way as the user glossary, but they go into the middle,
  // after any insisted wording.
  auto social = userGlossaryFor(source, socialWords);
  if (!social.empty()) {
    openSection(prepared.middle, rules.socialHeader);
    appendPairs(prepared.middle, social);
    prepared.middle += "]\n";
  }

  // Appends nothing when no built-in entry matches, so the middle may stay empty.
  prepared.middle += glossaryHints(source, prompt.glossary, rules.glossaryHeader);

  // The tail always ends the turn: the frame label, a line feed, then the source.
  prepared.tail = rules.frame;
  prepared.tail += '\n';
  prepared.tail += source;
  return prepared;
}

std::string userTurn(const DirectionRules& rules, const LineTurn& prepared, const std::vector<std::string>& avoid,
                     const std::vector<TextPair>& insist) {
  std::string turn = prepared.head;
  if (!insist.empty()) {
    openSection(turn, rules.userGlossaryRetryHeader);
    for (size_t i = 0; i < insist.size(); ++i) {
      if (i > 0) turn += ", ";
      // Only the right-hand renderings are listed, each in double quotes, e.g. "a", "b".
      turn += '"' + insist[i].second + '"';
    }
    turn += "]\n";
  }

  turn += prepared.middle;

  // The words to avoid go last among the sections, just before the frame and the source.
  if (!avoid.empty()) {
    openSection(turn, rules.avoidHeader);
    for (size_t i = 0; i < avoid.size(); ++i) {
      if (i > 0) turn += ", ";
      turn += avoid[i];
    }
    turn += "]\n";
  }

  turn += prepared.tail;
  return turn;
}

std::string userTurn(const PromptRules& prompt, std::string_view text, std::string_view context,
                     const std::vector<std::string>& avoid, const std::vector<TextPair>& examples,
                     const std::vector<TextPair>& userGlossary, const std::vector<TextPair>& insist,
                     const std::vector<TextPair>& socialWords) {
  return userTurn(prompt.rules, prepareTurn(prompt, text, context, examples, userGlossary, socialWords), avoid, insist);
}

Transcript baseTranscript(const PromptRules& prompt, std::string_view style) {
  const DirectionRules& rules = prompt.rules;
  // Looks up the style, then "x"; with neither present the result is null, which leaves the
  // instructions empty or the transcript without shots.
  auto pick = [&](const auto& map) -> const auto* {
    auto found = map.find(std::string(style));
    if (found == map.end()) found = map.find("x");
    return found == map.end() ? nullptr : &found->second;
  };
  const std::string* instructions = pick(rules.instructions);
  const std::vector<TextPair>* shots = pick(rules.shots);

  Transcript transcript;
  transcript.entries.push_back(instructionsEntry(instructions ? *instructions : std::string()));
  if (!shots) return transcript;
  for (const auto& [source, target] : *shots) {
    std::string promptText;
    size_t closing = source.find("]\n");
    // Only the first "]\n" counts. Example: "[Contexte: x]\nBonjour" becomes "[Contexte: x]\n",
    // the frame, "\n", then "Bonjour".
    if (source.starts_with("[") && closing != std::string::npos) {
      // A shot that opens with its own bracketed line keeps it above the frame.
      size_t rest = closing + 2;
      promptText = source.substr(0, rest) + rules.frame + "\n" + source.substr(rest);
    } else {
      // Every other shot goes through the full user turn, so fr-en repairs and built-in glossary
      // hints apply to it just as they do to real lines.
      promptText = userTurn(prompt, source, "", {}, {}, {}, {}, {});
    }
    transcript.entries.push_back(promptEntry(std::move(promptText)));
    transcript.entries.push_back(responseEntry(target));
  }
  return transcript;
}

}  // namespace korvi::llm
