#pragma once
// The regular expressions of clean, in the order it applies them. All are
// matched case-insensitively; "^" and "$" refer to the whole text.
//
// Some patterns open with white space ("\s*X", "\s+X"). A match that starts
// inside a run of white space could always have started at the run's first
// character (or where the previous match ended), since the leading "\s*"
// would simply take more. "(?:\G|(?<!\s))" states that, so the engine tries
// each run once instead of once per character: the results are the same and
// a long run of spaces costs linear time instead of quadratic. Possessive
// quantifiers ("*+", "++") are used only where the next token cannot match
// what they give up, so they change nothing but the backtracking. The tests
// compare each of these with its plain form on generated texts.

namespace korvi::llm::detail {

// A code fence (with its language word) at the very start, or one at the very end.
inline constexpr const char* kFencePattern = R"re(^```[a-z]*\s*|(?:\G|(?<!\s))\s*+```$)re";

// Two or more straight double quotes at the very start or the very end. The
// end alternative is split so that a run of quotes, like a run of spaces, is
// entered only at its first character.
inline constexpr const char* kDoubleQuoteRunsPattern =
    R"re(^"{2,}\s*|(?:\G|(?<![\s"]))"{2,}$|(?:\G|(?<!\s))\s++"{2,}$)re";

// "Voici la traduction :" and the like, ending with a colon on the first line.
// The run of punctuation is taken whole ("*+"): what follows it starts with a
// letter, and giving punctuation back to "[^\n:]{0,48}" could only use up that
// budget sooner.
inline constexpr const char* kFrenchPreamblePattern =
    R"re(^(bien s[uû]r|d'accord|ok)?[,!. ]*+(voici|voil[aà])[^\n:]{0,48}\b(traduction|version|message|r[ée]ponse)\b[^\n:]{0,24}:\s*)re";
inline constexpr const char* kEnglishPreamblePattern =
    R"re(^(sure|okay|ok|certainly|of course)?[,!. ]*+(here(['’]s| is)|this is)?[^\n:]{0,48}\b(translation|translated|english( version)?|reply|version|message)\b[^\n:]{0,24}:\s*)re";

// A note after a line break, to the end of the text. The match is entered at
// the start of the white space before the note, once per run of white space;
// the part of the run before its first line feed is kept (replacement "$1").
// "N.B." stands outside the word-boundary group: after its final period a
// "\b" would need a letter to follow, so it could never match.
inline constexpr const char* kTrailingNotePattern =
    R"re((?<!\s)([^\S\n]*+)\n\s*+[(\[*_]*+(?:(?:note|notes|explanation|translation note|i (?:translated|kept|removed|used|changed)|this (?:translation|keeps|version)|let me know|here, i)\b|n\.b\.)[\s\S]*$)re";

inline constexpr const char* kFrenchLabelPattern = R"re(^(fran[cç]ais|fr|traduction)\s*:\s*)re";
inline constexpr const char* kEnglishLabelPattern = R"re(^(english|en|translation)\s*:\s*)re";
inline constexpr const char* kDashBetweenDigitsPattern = R"re((\d)\s*[–—]\s*(\d))re";
inline constexpr const char* kDashPattern = R"re((?:\G|(?<!\s))\s*+[—–]\s*)re";
inline constexpr const char* kSpacedHyphenPattern = R"re((?:\G|(?<!\s))\s++-{1,2}\s+)re";
inline constexpr const char* kCommaAfterPunctuationPattern = R"re(([,;:.!?]),)re";
inline constexpr const char* kCommaBeforeSentenceEndPattern = R"re(,\s*([.!?]))re";
inline constexpr const char* kCommaAtEdgePattern = R"re(^,\s*|,\s*$)re";
inline constexpr const char* kHashtagPattern = R"re((?:\G|(?<!\s))\s++#[A-Za-z][A-Za-z0-9_]*(?=\s|$))re";
inline constexpr const char* kLineBreaksPattern = R"re((?:\G|(?<!\s))\s*\n+\s*)re";
inline constexpr const char* kSpaceRunsPattern = R"re([ \t]{2,})re";
inline constexpr const char* kSpaceBeforeMarkPattern = R"re( ([?!]))re";

}  // namespace korvi::llm::detail
