#pragma once
// The translation direction and its rule set, read from translation-rules.json.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvi::llm {

struct GlossaryEntry {
  std::string pattern;  // ICU pattern matched against the folded source text
  std::string text;     // hint shown to the model when the pattern matches
};

struct SlopRule {
  std::string pattern;
  std::string replacement;
};

using TextPair = std::pair<std::string, std::string>;

enum class Direction { frEn, enFr };

// "fr-en" or "en-fr": the direction's key in the rules file.
std::string_view directionCode(Direction direction);

struct DirectionRules {
  std::string frame;
  std::string targetFrame;
  std::string glossaryHeader;
  std::string examplesHeader;
  std::string avoidHeader;
  std::string contextHeader;
  std::string userGlossaryHeader = "My own wording, mandatory: write exactly the right side for the left side";
  std::string userGlossaryRetryHeader = "Mandatory: your reply must contain these exact words";
  std::string socialHeader = "Abbreviations I use, optional, at most one per sentence";
  std::map<std::string, std::string> instructions;
  std::map<std::string, std::vector<TextPair>> shots;
  std::vector<GlossaryEntry> glossary;
  std::vector<SlopRule> slop;
};

struct RulesError {
  enum class Kind { notFound, invalid };
  Kind kind = Kind::notFound;
  std::string payload;  // key name or file path, for invalid
  std::string description() const;
};

using RulesResult = std::variant<DirectionRules, RulesError>;

// The direction for a command line (program path first): "en-fr" only for a
// source beginning with "en" and a target beginning with "fr".
Direction directionFor(const std::vector<std::string>& args);

// Where the rules file is looked for, in order: "--rules", then
// KORVI_TRANSLATION_RULES (when not empty), then beside the executable, then
// electron/ and app.asar.unpacked/electron/ in the executable's parent folder.
// The executable is its real path (symbolic links resolved).
std::vector<std::filesystem::path> rulesCandidates(const std::vector<std::string>& args,
                                                   const std::optional<std::string>& environmentPath,
                                                   const std::filesystem::path& executable);

// Parses one direction object of the rules file.
RulesResult parseDirection(const nlohmann::json& directionObject);

// Reads the first existing candidate and parses its entry for direction.
RulesResult loadTranslationRules(Direction direction,
                                 const std::vector<std::filesystem::path>& candidates);

}  // namespace korvi::llm
