/*
 * Picks the translation direction from the command line, lists the places where
 * translation-rules.json may be, and loads one direction's rule set from the first of them that
 * exists. loadTranslationRules checks the file and its envelope (a "directions" object, then the
 * "en-fr" or "fr-en" entry) and hands that entry to parseDirection, which checks each part's shape
 * and fills DirectionRules. A missing or malformed required part gives an invalid RulesError
 * naming the key. Glossary and slop lists of the wrong shape become empty instead, and optional
 * headers keep the struct's defaults.
 */
#include "llm-translate/rules/direction_rules.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/args.h"
#include "common/fd_io.h"

namespace korvi::llm {

namespace {

using Json = nlohmann::json;

// Only the prefixes "en" and "fr" are tested, and no character outside ASCII
// lower-cases to an ASCII letter among them, so ASCII lower-casing decides
// exactly as full Unicode lower-casing would.
bool beginsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
  // Only the first lowerPrefix.size() bytes of text are compared, and lowerPrefix must itself be
  // lower case.
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

RulesError invalid(std::string payload) { return RulesError{RulesError::Kind::invalid, std::move(payload)}; }

bool isObjectOfStrings(const Json& value) {
  if (!value.is_object()) return false;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
  }
  return true;
}

bool isArrayOfObjectsOfStrings(const Json& value) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (!isObjectOfStrings(item)) return false;
  }
  return true;
}

// An object whose every value is an array of string arrays; the shots' lengths are checked later,
// in parseDirection.
bool isShotsObject(const Json& value) {
  if (!value.is_object()) return false;
  for (const auto& style : value) {
    if (!style.is_array()) return false;
    for (const auto& shot : style) {
      if (!shot.is_array()) return false;
      for (const auto& text : shot) {
        if (!text.is_string()) return false;
      }
    }
  }
  return true;
}

// One (first, second) row per object holding both keys; empty when the list
// is missing or has the wrong shape.
template <typename Row>
std::vector<Row> rowsOf(const Json& object, const char* listKey, const char* firstKey,
                        const char* secondKey) {
  // Row is built by aggregate initialisation from the two strings, in key order. Items lacking
  // either key are skipped, not rejected.
  std::vector<Row> rows;
  auto list = object.find(listKey);
  if (list == object.end() || !isArrayOfObjectsOfStrings(*list)) return rows;
  for (const auto& item : *list) {
    auto first = item.find(firstKey);
    auto second = item.find(secondKey);
    if (first == item.end() || second == item.end()) continue;
    rows.push_back(Row{first->template get<std::string>(), second->template get<std::string>()});
  }
  return rows;
}

}  // namespace

std::string RulesError::description() const {
  // The messages are in French; for invalid, the payload (key or path) is shown in parentheses.
  if (kind == Kind::notFound) return "translation-rules.json introuvable";
  return "translation-rules.json invalide (" + payload + ")";
}

std::string_view directionCode(Direction direction) { return direction == Direction::enFr ? "en-fr" : "fr-en"; }

// Without --source the source is "fr", and without --target the target is "en", so the default is
// frEn. Example: "--source EN-us --target fr" gives enFr, while "--source en" alone gives frEn.
Direction directionFor(const std::vector<std::string>& args) {
  std::string source = optionValue(args, "--source").value_or("fr");
  if (!beginsWithIgnoringCase(source, "en")) return Direction::frEn;
  std::string target = optionValue(args, "--target").value_or("en");
  return beginsWithIgnoringCase(target, "fr") ? Direction::enFr : Direction::frEn;
}

std::vector<std::filesystem::path> rulesCandidates(const std::vector<std::string>& args,
                                                   const std::optional<std::string>& environmentPath,
                                                   const std::filesystem::path& executable) {
  std::vector<std::filesystem::path> candidates;
  if (auto rulesOption = optionValue(args, "--rules")) candidates.emplace_back(*rulesOption);
  if (environmentPath && !environmentPath->empty()) candidates.emplace_back(*environmentPath);
  if (!executable.empty()) {
    std::error_code error;
    // If resolving the real path fails, the path is used as given. Example: /opt/app/bin/tool
    // yields /opt/app/bin/translation-rules.json, then /opt/app/electron/… and
    // /opt/app/app.asar.unpacked/electron/….
    auto real = std::filesystem::weakly_canonical(executable, error);
    if (error) real = executable;
    auto dir = real.parent_path();
    auto parent = dir.parent_path();
    candidates.push_back(dir / "translation-rules.json");
    candidates.push_back(parent / "electron" / "translation-rules.json");
    candidates.push_back(parent / "app.asar.unpacked" / "electron" / "translation-rules.json");
  }
  return candidates;
}


RulesResult parseDirection(const Json& object) {
  static const Json kNoObject = Json::object();
  // A non-object is read as an empty object, so the error names "instructions", the first key
  // checked.
  const Json& source = object.is_object() ? object : kNoObject;
  DirectionRules rules;

  auto instructions = source.find("instructions");
  if (instructions == source.end() || !isObjectOfStrings(*instructions)) return invalid("instructions");
  for (const auto& [style, text] : instructions->items()) rules.instructions[style] = text.get<std::string>();

  auto shots = source.find("shots");
  if (shots == source.end() || !isShotsObject(*shots)) return invalid("shots");
  for (const auto& [style, pairs] : shots->items()) {
    auto& kept = rules.shots[style];
    for (const auto& pair : pairs) {
      // Shots that are not exactly a source and target pair are dropped silently; a style whose
      // shots are all dropped still appears, empty.
      if (pair.size() == 2) kept.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }

  // Missing or misshaped lists give empty rules instead of an error.
  rules.glossary = rowsOf<GlossaryEntry>(source, "glossary", "pattern", "text");
  rules.slop = rowsOf<SlopRule>(source, "slop", "pattern", "replacement");

  const std::pair<const char*, std::string DirectionRules::*> required[] = {
      {"frame", &DirectionRules::frame},
      {"target", &DirectionRules::targetFrame},
      {"glossaryHeader", &DirectionRules::glossaryHeader},
      {"examplesHeader", &DirectionRules::examplesHeader},
      {"avoidHeader", &DirectionRules::avoidHeader},
      {"contextHeader", &DirectionRules::contextHeader},
  };
  // Every required key must be a string; the first one that is not becomes the error's payload.
  for (const auto& [key, field] : required) {
    auto value = source.find(key);
    if (value == source.end() || !value->is_string()) return invalid(key);
    rules.*field = value->get<std::string>();
  }

  const std::pair<const char*, std::string DirectionRules::*> optional[] = {
      {"userGlossaryHeader", &DirectionRules::userGlossaryHeader},
      {"userGlossaryRetryHeader", &DirectionRules::userGlossaryRetryHeader},
      {"socialHeader", &DirectionRules::socialHeader},
  };
  for (const auto& [key, field] : optional) {
    auto value = source.find(key);
    // An absent or non-string optional key keeps the default set in DirectionRules.
    if (value != source.end() && value->is_string()) rules.*field = value->get<std::string>();
  }
  return rules;
}

RulesResult loadTranslationRules(Direction direction,
                                 const std::vector<std::filesystem::path>& candidates) {
  for (const auto& path : candidates) {
    std::error_code error;
    // An existence check that fails with an error counts as the file not existing, and the search
    // moves on.
    if (!std::filesystem::exists(path, error)) continue;
    // The first existing candidate is the rules file, whatever follows.
    std::optional<std::string> contents = readWholeFile(path);
    // From here on every failure names the file's path rather than a key.
    if (!contents) return invalid(path.string());
    Json file = Json::parse(*contents, nullptr, false);
    if (file.is_discarded() || !file.is_object()) return invalid(path.string());
    auto directions = file.find("directions");
    if (directions == file.end() || !directions->is_object()) return invalid(path.string());
    auto entry = directions->find(std::string(directionCode(direction)));
    if (entry == directions->end() || !entry->is_object()) return invalid(path.string());
    return parseDirection(*entry);
  }
  // Returned only when no candidate exists, including when the list is empty.
  return RulesError{RulesError::Kind::notFound, ""};
}

}  // namespace korvi::llm
