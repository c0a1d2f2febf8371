#pragma once
// Helpers of the libKorviAX tests: fixtures in, state out, through the C ABI.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "korvi_ax.h"
#include "korvi_ax_sim.h"

namespace axtest {

using Json = nlohmann::json;

inline std::string lastError() {
  int32_t n = krsim_last_error(nullptr, 0);
  std::string text(static_cast<size_t>(n) + 1, '\0');
  krsim_last_error(text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  return text;
}

inline void load(const Json& fixture) {
  ASSERT_TRUE(krsim_load(fixture.dump().c_str())) << lastError() << "\n" << fixture.dump();
}

inline Json dump() {
  int32_t n = krsim_dump(nullptr, 0);
  std::string text(static_cast<size_t>(n) + 1, '\0');
  EXPECT_EQ(krsim_dump(text.data(), n + 1), n);
  text.resize(static_cast<size_t>(n));
  return Json::parse(text);
}

inline Json pasteboardItems() { return dump()["pasteboard"]["items"]; }
inline int64_t changeCount() { return dump()["pasteboard"]["changeCount"].get<int64_t>(); }
inline Json element(const std::string& id) { return dump()["elements"][id]; }

// A buffer filled with a sentinel byte, to see what a call wrote.
struct Buffer {
  explicit Buffer(size_t size, char fill = '#') : bytes(size, fill) {}
  char* data() { return bytes.empty() ? nullptr : bytes.data(); }
  int32_t capacity() const { return static_cast<int32_t>(bytes.size()); }
  std::string text() const { return std::string(bytes.data()); }
  bool untouched(char fill = '#') const {
    for (char c : bytes) {
      if (c != fill) return false;
    }
    return true;
  }
  std::vector<char> bytes;
};

// One trusted application (pid 100) in front, its focused element "field".
inline Json desktopWith(const Json& field, bool trusted = true) {
  Json f = field;
  f["id"] = "field";
  f["pid"] = 100;
  return Json{{"trusted", trusted},
              {"frontmost", 100},
              {"applications", {{{"pid", 100}, {"name", "Notes"}, {"bundleId", "com.example.notes"}, {"focused", "field"}}}},
              {"elements", {f}}};
}

// A field with "this" of "pick this word" selected, for the copy command: the
// pasteboard holds ITEMS (and CHANGECOUNT, when given), APP's entries are set
// on the application.
inline Json copyDesktop(const Json& items, const Json& app = Json::object(),
                        std::optional<int64_t> changeCount = std::nullopt) {
  Json fixture = desktopWith({{"text", "pick this word"}, {"selection", {5, 4}}});
  fixture["pasteboard"] = {{"items", items}};
  if (changeCount) fixture["pasteboard"]["changeCount"] = *changeCount;
  for (auto it = app.begin(); it != app.end(); ++it) fixture["applications"][0][it.key()] = it.value();
  return fixture;
}

inline Json plainItem(const std::string& text) {
  return Json::array({{{"type", "public.utf8-plain-text"}, {"text", text}}});
}

}  // namespace axtest
