/*
 * Tests for the translation-rules layer, which picks a direction from the command line, lists the
 * places a rules file may live, and loads one direction's rules from the first of those files that
 * exists. directionFor and directionCode are checked against argument lists, and rulesCandidates
 * against its order and its handling of empty options. parseDirection is driven by a small JSON
 * object that each case mutates, and loadTranslationRules by explicit candidate lists of temporary
 * files. Table-driven tests stream each case name into the failure message.
 */
#include "llm-translate/rules/direction_rules.h"

#include <gtest/gtest.h>

#include "support/test_files.h"

namespace korvi::llm {
namespace {

using Json = nlohmann::json;
using korvi::testing::TempDir;
namespace fs = std::filesystem;

// One row of the direction table: args is the whole argv, program name included, and expected is
// the code of the chosen direction.
struct DirectionCase {
  const char* name;
  std::vector<std::string> args;
  const char* expected;
};

// In this table only a source starting with en and a target starting with fr, after lower-casing,
// yield en-fr. For example --source EN-us --target Fr becomes en-us and fr, whose prefixes match,
// while --source en --target de stays fr-en.
TEST(DirectionTest, FollowsSourceAndTargetOptions) {
  // The last two rows show that args[0] is scanned like any other argument. They also show that
  // the word after --source is taken as its value even when it is an option name, so the source
  // becomes --target and the result stays fr-en.
  const DirectionCase cases[] = {
      {"no arguments at all", {}, "fr-en"},
      {"program only", {"korvi"}, "fr-en"},
      {"values are lower-cased", {"korvi", "--source", "EN-us", "--target", "Fr"}, "en-fr"},
      {"target defaults to en", {"korvi", "--source", "en"}, "fr-en"},
      {"other source language", {"korvi", "--source", "de", "--target", "fr"}, "fr-en"},
      {"other target language", {"korvi", "--source", "en", "--target", "de"}, "fr-en"},
      {"source as the last argument is absent", {"korvi", "--target", "fr", "--source"}, "fr-en"},
      {"first --source counts", {"korvi", "--source", "en", "--source", "fr", "--target", "fr"}, "en-fr"},
      {"first --source counts (other way)", {"korvi", "--source", "fr", "--source", "en", "--target", "fr"}, "fr-en"},
      {"prefixes are enough", {"korvi", "--source", "english", "--target", "french"}, "en-fr"},
      {"options in any order", {"korvi", "--target", "fr-CA", "--source", "en"}, "en-fr"},
      {"option names are case-sensitive", {"korvi", "--SOURCE", "en", "--target", "fr"}, "fr-en"},
      {"the program path takes part in the walk", {"--source", "en", "--target", "fr"}, "en-fr"},
      {"a value can look like an option", {"korvi", "--source", "--target", "fr"}, "fr-en"},
  };
  for (const auto& c : cases) EXPECT_EQ(directionCode(directionFor(c.args)), c.expected) << c.name;
}

// Expected order: the --rules value, then the environment value, then three files relative to the
// executable. These are one in its own folder, one in electron under that folder's parent, and one
// in app.asar.unpacked/electron under the same parent. For /opt/app/bin/korvi that parent is
// /opt/app.
TEST(RulesCandidatesTest, ListsEveryPlaceInOrder) {
  auto candidates = rulesCandidates({"/opt/app/bin/korvi", "--rules", "my-rules.json"},
                                    std::string("/etc/korvi/rules.json"), "/opt/app/bin/korvi");
  const std::vector<fs::path> expected = {
      "my-rules.json",
      "/etc/korvi/rules.json",
      "/opt/app/bin/translation-rules.json",
      "/opt/app/electron/translation-rules.json",
      "/opt/app/app.asar.unpacked/electron/translation-rules.json",
  };
  EXPECT_EQ(candidates, expected);
}

// Only non-empty values add leading candidates, and in every case the three executable-relative
// paths follow, so each case expects leading.size() + 3 entries.
TEST(RulesCandidatesTest, SkipsAbsentOrEmptyOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> environment;
    std::vector<fs::path> leading;  // the candidates before the three beside the executable
  };
  const Case cases[] = {
      {"nothing given", {"korvi"}, std::nullopt, {}},
      {"empty environment value ignored", {"korvi"}, std::string(""), {}},
      {"--rules as the last argument ignored", {"korvi", "--rules"}, std::nullopt, {}},
      {"first --rules counts", {"korvi", "--rules", "a.json", "--rules", "b.json"}, std::nullopt, {"a.json"}},
      {"environment only", {"korvi"}, std::string("env.json"), {"env.json"}},
  };
  for (const auto& c : cases) {
    auto candidates = rulesCandidates(c.args, c.environment, "/x/bin/korvi");
    // ASSERT ends the whole test on a size mismatch, so the slice and index below never read past
    // the end of the vector.
    ASSERT_EQ(candidates.size(), c.leading.size() + 3) << c.name;
    EXPECT_EQ(std::vector<fs::path>(candidates.begin(), candidates.begin() + c.leading.size()), c.leading)
        << c.name;
    // Checking the first executable-relative path, /x/bin/translation-rules.json, confirms where
    // the leading part stops.
    EXPECT_EQ(candidates[c.leading.size()], fs::path("/x/bin/translation-rules.json")) << c.name;
  }
}

// The executable is reached through a symlink in usr/bin, and the candidates must sit beside the
// real file under app/resources, not beside the link.
TEST(RulesCandidatesTest, ResolvesSymbolicLinksOfTheExecutable) {
  TempDir dir;
  auto real = dir.write("app/resources/bin/korvi-llm-translate", "binary");
  // The link's folder must exist before create_symlink can place the link in it.
  fs::create_directories(dir.path() / "usr/bin");
  fs::create_symlink(real, dir.path() / "usr/bin/korvi-llm-translate");

  auto candidates = rulesCandidates({"korvi-llm-translate"}, std::nullopt, dir.path() / "usr/bin/korvi-llm-translate");
  // The expected base is canonicalised too, so the comparison holds even if the temporary folder's
  // own path passes through a link.
  auto resources = fs::canonical(dir.path() / "app/resources");
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], resources / "bin/translation-rules.json");
  EXPECT_EQ(candidates[1], resources / "electron/translation-rules.json");
  EXPECT_EQ(candidates[2], resources / "app.asar.unpacked/electron/translation-rules.json");
}

// A direction object with every key, small enough to mutate per case.
Json minimalDirection() {
  return Json::parse(R"({
    "instructions": {"x": "Translate."},
    "shots": {"x": [["bonjour", "hello"]]},
    "glossary": [{"pattern": "\\bmail\\b", "text": "mail = email"}],
    "slop": [{"pattern": "\\bdelve\\b", "replacement": "look"}],
    "frame": "French:", "target": "English:",
    "glossaryHeader": "Glossary", "examplesHeader": "Examples",
    "avoidHeader": "Avoid", "contextHeader": "Context"
  })");
}

// Places the minimal direction under directions.<name>, the layout loadTranslationRules looks up,
// giving a file that holds that one direction only.
std::string minimalFile(const std::string& directionName) {
  Json file;
  file["directions"][directionName] = minimalDirection();
  return file.dump();
}

// mutate edits a fresh copy of minimalDirection, and invalidPayload is the key the resulting error
// must name.
struct ParseCase {
  const char* name;
  void (*mutate)(Json&);
  const char* invalidPayload;  // nullptr: parses
};

// The cases fix part of the check order: instructions before frame, shots before frame, frame
// before glossaryHeader. Instructions must be an object of strings, and an empty object passes.
// Each shots style must be an array of arrays of strings. A wrong glossary, a wrong slop or an
// optional header such as socialHeader never causes an error.
TEST(ParseDirectionTest, ReportsTheFirstBadKey) {
  const ParseCase cases[] = {
      {"complete object", [](Json&) {}, nullptr},
      {"no target label", [](Json& j) { j.erase("target"); }, "target"},
      {"no instructions and no frame", [](Json& j) { j.erase("instructions"); j.erase("frame"); }, "instructions"},
      {"instruction that is not a string", [](Json& j) { j["instructions"]["natural"] = 1; }, "instructions"},
      {"instructions that are an array", [](Json& j) { j["instructions"] = Json::array({"a"}); }, "instructions"},
      {"empty instructions object", [](Json& j) { j["instructions"] = Json::object(); }, nullptr},
      {"no shots", [](Json& j) { j.erase("shots"); }, "shots"},
      {"a shot holding a number", [](Json& j) { j["shots"]["x"].push_back(Json::array({"a", 2})); }, "shots"},
      {"a shot that is not an array", [](Json& j) { j["shots"]["x"].push_back("a"); }, "shots"},
      {"shots of a style not an array", [](Json& j) { j["shots"]["natural"] = "a"; }, "shots"},
      {"missing frame", [](Json& j) { j.erase("frame"); }, "frame"},
      {"frame and glossary header missing", [](Json& j) { j.erase("frame"); j.erase("glossaryHeader"); }, "frame"},
      {"glossary header not a string", [](Json& j) { j["glossaryHeader"] = Json::array(); }, "glossaryHeader"},
      {"missing examples header", [](Json& j) { j.erase("examplesHeader"); }, "examplesHeader"},
      {"avoid header a number", [](Json& j) { j["avoidHeader"] = 3; }, "avoidHeader"},
      {"context header null", [](Json& j) { j["contextHeader"] = nullptr; }, "contextHeader"},
      {"shots checked before headers", [](Json& j) { j.erase("shots"); j.erase("frame"); }, "shots"},
      {"glossary of the wrong shape is no error", [](Json& j) { j["glossary"] = "x"; }, nullptr},
      {"slop of the wrong shape is no error", [](Json& j) { j["slop"] = Json::array({1}); }, nullptr},
      {"optional header not a string", [](Json& j) { j["socialHeader"] = 5; }, nullptr},
  };
  for (const auto& c : cases) {
    Json object = minimalDirection();
    c.mutate(object);
    auto result = parseDirection(object);
    if (c.invalidPayload) {
      // ASSERT stops the test at an unexpected parse, so std::get below never throws
      // bad_variant_access.
      ASSERT_TRUE(std::holds_alternative<RulesError>(result)) << c.name;
      const auto& error = std::get<RulesError>(result);
      EXPECT_EQ(error.kind, RulesError::Kind::invalid) << c.name;
      EXPECT_EQ(error.payload, c.invalidPayload) << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<DirectionRules>(result)) << c.name;
    }
  }
}

// Null, a number, an array or a string all give an error that names instructions.
TEST(ParseDirectionTest, NotAnObjectIsInvalidInstructions) {
  for (const Json& value : {Json(nullptr), Json(3), Json::array(), Json("x")}) {
    auto result = parseDirection(value);
    ASSERT_TRUE(std::holds_alternative<RulesError>(result)) << value.dump();
    EXPECT_EQ(std::get<RulesError>(result).payload, "instructions");
  }
}

// A shot row is kept only when it holds exactly two strings. Three strings, one string or an empty
// array are dropped silently, unlike a row with a non-string, which is an error. So x keeps a/A
// and b/B, and social stays present but empty.
TEST(ParseDirectionTest, KeepsFileOrderAndSkipsIncompleteRows) {
  Json object = minimalDirection();
  object["shots"]["x"] = Json::parse(R"([["a","A"],["three","strings","here"],["b","B"],["one"],[]])");
  object["shots"]["social"] = Json::parse(R"([["only","three","items"]])");
  // Glossary entries lacking pattern or text are skipped and extra keys such as note are ignored,
  // leaving p1 and p4 at indexes 0 and 1.
  object["glossary"] = Json::parse(R"([{"pattern":"p1","text":"t1"},{"pattern":"p2"},{"text":"t3"},
                                      {"pattern":"p4","text":"t4","note":"ignored"}])");
  // An empty replacement is kept, and only the entry without a pattern is dropped, leaving s1 and
  // s3.
  object["slop"] = Json::parse(R"([{"pattern":"s1","replacement":""},{"replacement":"r2"},
                                  {"pattern":"s3","replacement":"r3"}])");
  // userGlossaryHeader is read from the file, while the retry and social headers fall back to
  // built-in texts when absent. unknownKey is ignored.
  object["userGlossaryHeader"] = "Mine";
  object["unknownKey"] = Json::array({1, 2});

  auto result = parseDirection(object);
  ASSERT_TRUE(std::holds_alternative<DirectionRules>(result));
  const auto& rules = std::get<DirectionRules>(result);
  EXPECT_EQ(rules.shots.at("x"), (std::vector<TextPair>{{"a", "A"}, {"b", "B"}}));
  EXPECT_TRUE(rules.shots.at("social").empty());
  ASSERT_EQ(rules.glossary.size(), 2u);
  EXPECT_EQ(rules.glossary[0].pattern, "p1");
  EXPECT_EQ(rules.glossary[1].text, "t4");
  ASSERT_EQ(rules.slop.size(), 2u);
  EXPECT_EQ(rules.slop[0].pattern, "s1");
  EXPECT_EQ(rules.slop[1].replacement, "r3");
  EXPECT_EQ(rules.frame, "French:");
  EXPECT_EQ(rules.targetFrame, "English:");
  EXPECT_EQ(rules.userGlossaryHeader, "Mine");
  EXPECT_EQ(rules.userGlossaryRetryHeader, "Mandatory: your reply must contain these exact words");
  EXPECT_EQ(rules.socialHeader, "Abbreviations I use, optional, at most one per sentence");
}

// One entry whose text is a number discards the whole glossary, including the valid entry from
// minimalDirection. The parse still succeeds, and slop keeps its single entry.
TEST(ParseDirectionTest, OneBadGlossaryObjectEmptiesTheWholeGlossary) {
  Json object = minimalDirection();
  object["glossary"].push_back(Json{{"pattern", "x"}, {"text", 1}});
  auto result = parseDirection(object);
  ASSERT_TRUE(std::holds_alternative<DirectionRules>(result));
  EXPECT_TRUE(std::get<DirectionRules>(result).glossary.empty());
  EXPECT_EQ(std::get<DirectionRules>(result).slop.size(), 1u);
}

// notFound gives a fixed message, and invalid appends its payload in parentheses verbatim, spaces
// included.
TEST(RulesErrorTest, DescriptionsAreTheMessages) {
  EXPECT_EQ((RulesError{RulesError::Kind::notFound, ""}).description(), "translation-rules.json introuvable");
  EXPECT_EQ((RulesError{RulesError::Kind::invalid, "shots"}).description(), "translation-rules.json invalide (shots)");
  EXPECT_EQ((RulesError{RulesError::Kind::invalid, "/a b/r.json"}).description(),
            "translation-rules.json invalide (/a b/r.json)");
}

// Turns a result into a comparable string: the error's description, or loaded when DirectionRules
// came back.
std::string errorOf(const RulesResult& result) {
  if (const auto* error = std::get_if<RulesError>(&result)) return error->description();
  return "loaded";
}

// Missing paths are skipped, but the first path that exists ends the search whether or not it
// loads. A broken file, a file lacking fr-en, a wrong structure or a folder gives invalid with
// that path, even when a valid file follows. A failure inside parseDirection names the key
// instead, as bad-shots shows. The result is notFound only when no candidate exists.
TEST(LoadTranslationRulesTest, TheFirstExistingCandidateDecides) {
  TempDir dir;
  auto valid = dir.write("valid.json", minimalFile("fr-en"));
  auto broken = dir.write("broken.json", "{\"directions\": ");
  auto otherDirection = dir.write("en-fr-only.json", minimalFile("en-fr"));
  auto notObject = dir.write("array.json", "[1, 2]");
  auto directionsNotObject = dir.write("directions-array.json", R"({"directions": []})");
  auto directionNotObject = dir.write("direction-string.json", R"({"directions": {"fr-en": "x"}})");
  auto noDirections = dir.write("no-directions.json", R"({"fr-en": {}})");
  // The first x shot gets a number as its source text, which parseDirection rejects under shots.
  auto badShots = dir.write("bad-shots.json", [] {
    Json file;
    file["directions"]["fr-en"] = minimalDirection();
    file["directions"]["fr-en"]["shots"]["x"][0][0] = 7;
    return file.dump();
  }());
  auto missing = dir.path() / "missing.json";
  // The folder exists on disk under a .json name but cannot be read as a file.
  fs::create_directories(dir.path() / "folder.json");
  auto folder = dir.path() / "folder.json";

  struct Case {
    const char* name;
    std::vector<fs::path> candidates;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing exists", {missing, dir.path() / "also-missing.json"}, "translation-rules.json introuvable"},
      {"no candidates", {}, "translation-rules.json introuvable"},
      {"missing then valid", {missing, valid}, "loaded"},
      {"broken before valid", {broken, valid}, "translation-rules.json invalide (" + broken.string() + ")"},
      {"only the other direction", {otherDirection, valid},
       "translation-rules.json invalide (" + otherDirection.string() + ")"},
      {"top level not an object", {notObject}, "translation-rules.json invalide (" + notObject.string() + ")"},
      {"directions not an object", {directionsNotObject},
       "translation-rules.json invalide (" + directionsNotObject.string() + ")"},
      {"direction not an object", {directionNotObject},
       "translation-rules.json invalide (" + directionNotObject.string() + ")"},
      {"no directions key", {noDirections}, "translation-rules.json invalide (" + noDirections.string() + ")"},
      {"a folder cannot be read", {folder, valid}, "translation-rules.json invalide (" + folder.string() + ")"},
      {"parse errors name the key", {badShots, valid}, "translation-rules.json invalide (shots)"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(loadTranslationRules(Direction::frEn, c.candidates)), c.expected) << c.name;
}

// Each direction is looked up only under its own code, so de-en holding a string does not make the
// file invalid. en-fr differs from fr-en only in frame, which shows each call reads its own entry.
TEST(LoadTranslationRulesTest, ReadsOnlyItsOwnDirection) {
  TempDir dir;
  Json file;
  file["directions"]["fr-en"] = minimalDirection();
  file["directions"]["en-fr"] = minimalDirection();
  file["directions"]["en-fr"]["frame"] = "Anglais :";
  file["directions"]["de-en"] = "ignored";
  auto path = dir.write("rules.json", "\xEF\xBB\xBF" + file.dump());  // a byte order mark is accepted

  auto french = loadTranslationRules(Direction::frEn, {path});
  auto english = loadTranslationRules(Direction::enFr, {path});
  ASSERT_TRUE(std::holds_alternative<DirectionRules>(french));
  ASSERT_TRUE(std::holds_alternative<DirectionRules>(english));
  EXPECT_EQ(std::get<DirectionRules>(french).frame, "French:");
  EXPECT_EQ(std::get<DirectionRules>(english).frame, "Anglais :");
}

// Loads the example rules file named by KORVI_EXAMPLE_RULES. Both directions must carry the styles
// x, natural and social in instructions and in non-empty shots, with at least 40 glossary and 10
// slop entries.
TEST(LoadTranslationRulesTest, TheExampleFileHoldsBothDirections) {
  for (Direction direction : {Direction::frEn, Direction::enFr}) {
    const std::string name(directionCode(direction));
    auto result = loadTranslationRules(direction, {KORVI_EXAMPLE_RULES});
    ASSERT_TRUE(std::holds_alternative<DirectionRules>(result)) << name << ": " << errorOf(result);
    const auto& rules = std::get<DirectionRules>(result);
    EXPECT_GE(rules.glossary.size(), 40u) << name;
    EXPECT_GE(rules.slop.size(), 10u) << name;
    for (const char* style : {"x", "natural", "social"}) {
      EXPECT_EQ(rules.instructions.count(style), 1u) << name << " " << style;
      EXPECT_FALSE(rules.shots.at(style).empty()) << name << " " << style;
    }
  }
}

}  // namespace
}  // namespace korvi::llm
