/*
 * Turns one JSON request line into a typed ParsedLine: a cancel, an invalid line, or a Request
 * whose fields depend on its type. The style is resolved against the service's direction for every
 * type. Prewarm requests stop there, and clean requests take only text and source. Translation
 * requests also read context, examples and the two pair lists through readExamples and readPairs,
 * which cap how many elements are read and cut each side to a number of graphemes.
 */
#include "llm-translate/service/request.h"

#include "common/text.h"
#include "common/unicode.h"

namespace korvi::llm {

namespace {

// A single element that is not an object rejects the whole array, so a mixed list yields no pairs
// at all.
bool arrayOfObjects(const Json& value) {
  if (!value.is_array()) return false;
  for (const auto& element : value) {
    if (!element.is_object()) return false;
  }
  return true;
}

// A missing key or a non-string value gives the fallback, so a clean request without "text" gets
// an empty string rather than an absent text.
std::string stringOr(const Json& object, const char* key, std::string fallback = {}) {
  auto found = object.find(key);
  if (found != object.end() && found->is_string()) return found->get<std::string>();
  return fallback;
}

}  // namespace

std::string resolveStyle(const Json& style, Direction direction) {
  if (style.is_string()) {
    const std::string& name = style.get_ref<const std::string&>();
    if (name == "natural") return "natural";
    // "social" asked in the en-fr direction falls through to "x".
    if (name == "social" && direction == Direction::frEn) return "social";
  }
  return "x";
}

std::vector<TextPair> readExamples(const Json& examples, Direction direction) {
  std::vector<TextPair> pairs;
  if (!arrayOfObjects(examples)) return pairs;
  const char* sourceCode = direction == Direction::enFr ? "en" : "fr";
  const char* targetCode = direction == Direction::enFr ? "fr" : "en";
  for (size_t i = 0; i < examples.size() && i < 3; ++i) {
    const Json& example = examples[i];
    // "source" and "target" win over the language-code keys; in en-fr an example may instead give
    // "en" and "fr".
    const Json* source = example.contains("source") ? &example["source"] : example.contains(sourceCode) ? &example[sourceCode] : nullptr;
    const Json* target = example.contains("target") ? &example["target"] : example.contains(targetCode) ? &example[targetCode] : nullptr;
    // A skipped element still uses one of the three slots, because the loop counts elements, not
    // kept pairs.
    if (source == nullptr || target == nullptr || !source->is_string() || !target->is_string()) continue;
    const std::string& s = source->get_ref<const std::string&>();
    const std::string& t = target->get_ref<const std::string&>();
    if (s.empty() || t.empty()) continue;
    pairs.emplace_back(graphemePrefix(s, 400), graphemePrefix(t, 400));
  }
  return pairs;
}

std::vector<TextPair> readPairs(const Json& entries) {
  std::vector<TextPair> pairs;
  if (!arrayOfObjects(entries)) return pairs;
  // The slot rule is the same as for examples: eight elements are looked at, so fewer than eight
  // pairs may come back.
  for (size_t i = 0; i < entries.size() && i < 8; ++i) {
    const Json& entry = entries[i];
    auto source = entry.find("source");
    auto target = entry.find("target");
    if (source == entry.end() || target == entry.end() || !source->is_string() || !target->is_string()) continue;
    std::string s = trimWhitespaceAndNewlines(source->get_ref<const std::string&>());
    std::string t = trimWhitespaceAndNewlines(target->get_ref<const std::string&>());
    if (s.empty() || t.empty()) continue;
    pairs.emplace_back(graphemePrefix(s, 200), graphemePrefix(t, 200));
  }
  return pairs;
}

ParsedLine parseRequestLine(std::string_view line, Direction direction) {
  Json object = parseLine(line);
  if (!object.is_object() || !object.contains("id")) return InvalidLine{};
  std::string type = stringOr(object, "type");
  if (type == "cancel") return CancelRequest{object["id"]};

  Request request;
  request.id = object["id"];
  // A missing or unknown type means translate.
  request.type = type == "prewarm" ? RequestType::prewarm : type == "clean" ? RequestType::clean : RequestType::translate;
  request.style = resolveStyle(object.contains("style") ? object["style"] : Json(), direction);
  if (request.type == RequestType::clean) {
    request.text = stringOr(object, "text");
    request.source = stringOr(object, "source");
    return request;
  }
  if (request.type == RequestType::prewarm) return request;
  auto text = object.find("text");
  // Missing or non-string text leaves request.text absent, which translate() answers with "Requête
  // invalide".
  if (text == object.end() || !text->is_string()) return request;
  request.text = text->get<std::string>();
  request.context = stringOr(object, "context");
  if (auto found = object.find("examples"); found != object.end()) request.examples = readExamples(*found, direction);
  if (auto found = object.find("userGlossary"); found != object.end()) request.userGlossary = readPairs(*found);
  if (auto found = object.find("socialWords"); found != object.end()) request.socialWords = readPairs(*found);
  return request;
}

}  // namespace korvi::llm
