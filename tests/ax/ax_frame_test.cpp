// Conventions every export shares: trust, buffers, the two writers, and the
// simulated desktop's own fixture checks.
#include "ax_test_support.h"

using namespace axtest;

namespace {

// Builds a trusted desktop whose only application, pid 100, is also frontmost. Both name and
// bundle-identifier lookups therefore land on this one entry.
Json appNamed(const Json& name, const Json& bundleId) {
  return Json{{"trusted", true},
              {"frontmost", 100},
              {"applications", {{{"pid", 100}, {"name", name}, {"bundleId", bundleId}}}}};
}

// kr_ax_request reports the trust state as it stood when called. It raises a prompt only when
// untrusted, so a grant made in the dialog shows up only in later calls.
TEST(AxTrust, ReportsAndRequestsWithoutWaiting) {
  load({{"trusted", false}});
  EXPECT_FALSE(kr_ax_trusted());
  EXPECT_FALSE(kr_ax_request());
  EXPECT_EQ(dump()["trustPrompts"], 1);

  // The user grants access in the dialog after the call returned.
  load({{"trusted", false}, {"trustOnPrompt", true}});
  EXPECT_FALSE(kr_ax_request());
  // The grant from the prompt is visible now, even though the request itself returned false.
  EXPECT_TRUE(kr_ax_trusted());

  load({{"trusted", true}});
  EXPECT_TRUE(kr_ax_trusted());
  EXPECT_TRUE(kr_ax_request());
  // Already trusted, so the request counts no prompt at all.
  EXPECT_EQ(dump()["trustPrompts"], 0);
}

using Writer = bool (*)(char*, int32_t);
// Pairs each text-writing export with a readable name so the parameterised instances below are
// named after it.
struct WriterCase {
  const char* name;
  Writer write;
};

class TextWriters : public testing::TestWithParam<WriterCase> {};

// The fixture offers text and an old pasteboard item, so a writer that got past its argument
// checks could have written the buffer, the pasteboard or keystrokes. Null, zero, one and negative
// capacities must all be refused first.
TEST_P(TextWriters, RefuseNullOrTinyBuffersWithoutTouchingThem) {
  Json fixture = desktopWith({{"text", "hello"}, {"selection", {0, 5}}});
  fixture["pasteboard"] = {{"items", {plainItem("old")}}};
  load(fixture);
  EXPECT_FALSE(GetParam().write(nullptr, 100));
  // Capacity 1 holds only the terminating NUL, leaving no room for any text, so it is refused like
  // 0.
  for (int32_t capacity : {0, 1}) {
    Buffer buffer(4);
    EXPECT_FALSE(GetParam().write(buffer.data(), capacity)) << capacity;
    EXPECT_TRUE(buffer.untouched()) << capacity;
  }
  Buffer negative(4);
  EXPECT_FALSE(GetParam().write(negative.data(), -5));
  EXPECT_TRUE(negative.untouched());
  // And nothing was typed into the application.
  EXPECT_EQ(dump()["keystrokeCount"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Exports, TextWriters,
    testing::Values(WriterCase{"selection_json", kr_copy_selection_json},
                    WriterCase{"selection_text", kr_copy_selection_text},
                    WriterCase{"bundle_id", kr_frontmost_bundle_id}, WriterCase{"app_name", kr_frontmost_app_name}),
    [](const auto& info) { return std::string(info.param.name); });

// The JSON document is never cut: it needs its length plus one byte for the NUL, or nothing is
// written at all.
TEST(AxWriteJson, WritesOnlyWithRoomForTheNul) {
  load(desktopWith({{"text", "hello"}, {"selection", {0, 5}}}));
  Buffer big(1000);
  ASSERT_TRUE(kr_copy_selection_json(big.data(), big.capacity()));
  const std::string document = big.text();
  const int32_t length = static_cast<int32_t>(document.size());

  // Capacity equal to the length: the text would have to shrink; with an
  // empty selection the document cannot shrink at all.
  load(desktopWith({{"text", "hello"}, {"selection", {0, 0}}}));
  Buffer full(1000);
  ASSERT_TRUE(kr_copy_selection_json(full.data(), full.capacity()));
  const int32_t emptyLength = static_cast<int32_t>(full.text().size());
  // A capacity equal to the document length leaves no byte for the NUL. The write fails and the
  // buffer keeps its fill.
  Buffer exact(static_cast<size_t>(emptyLength));
  EXPECT_FALSE(kr_copy_selection_json(exact.data(), exact.capacity()));
  EXPECT_TRUE(exact.untouched());
  // One more byte is enough, and the result matches the unconstrained write byte for byte.
  Buffer roomy(static_cast<size_t>(emptyLength) + 1);
  EXPECT_TRUE(kr_copy_selection_json(roomy.data(), roomy.capacity()));
  EXPECT_EQ(roomy.bytes.back(), '\0');
  EXPECT_EQ(roomy.text(), full.text());
  // The document carrying "hello" is longer than the empty-selection one, which is why the empty
  // selection was used to find the smallest document.
  EXPECT_GT(length, emptyLength);
}

// One capacity to try and the prefix the name must be cut to at that capacity.
struct CutCase {
  const char* name;
  int32_t capacity;
  const char* expected;
};

class CStringCut : public testing::TestWithParam<CutCase> {};

// Plain strings are cut to fit, at a character boundary: never half a
// multi-byte character.
TEST_P(CStringCut, NeverSplitsACharacter) {
  // The name is 10 bytes: three 1-byte letters, a 2-byte character, a space and a 4-byte
  // character. Capacity 11 holds it whole with the NUL.
  load(appNamed("Caf\xC3\xA9 \xF0\x9F\x98\x80", "com.example.cafe"));
  Buffer buffer(64);
  ASSERT_TRUE(kr_frontmost_app_name(buffer.data(), GetParam().capacity));
  EXPECT_EQ(buffer.text(), GetParam().expected);
  // The byte just after the NUL must still hold the '#' fill, proving the writer stopped at its
  // terminator.
  EXPECT_EQ(buffer.bytes[std::string(GetParam().expected).size() + 1], '#') << "wrote past the NUL";
}

// Capacity minus one is the byte budget. At 5 the 4 bytes end inside the 2-byte character, so only
// "Caf" is kept. At 10 the 9 bytes end inside the 4-byte character, so the cut falls right after
// the space.
INSTANTIATE_TEST_SUITE_P(Capacities, CStringCut,
                         testing::Values(CutCase{"ascii_prefix", 4, "Caf"}, CutCase{"inside_e_acute", 5, "Caf"},
                                         CutCase{"after_e_acute", 6, "Caf\xC3\xA9"},
                                         CutCase{"inside_emoji_1", 8, "Caf\xC3\xA9 "},
                                         CutCase{"inside_emoji_3", 10, "Caf\xC3\xA9 "},
                                         CutCase{"whole", 11, "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
                                         CutCase{"one_byte", 2, "C"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every bad fixture must be refused with a non-empty error, and the desktop loaded before them
// stays in force. That is shown by the name still reading "Keep".
TEST(AxFixture, BadFixturesAreRefusedAndLeaveTheDesktopAlone) {
  load(appNamed("Keep", "com.example.keep"));
  const char* bad[] = {
      "not json",
      "[]",
      R"({"elements":[{"id":"a","attributes":{"AXValue":{"range":[1]}}}]})",
      R"({"elements":[{"id":"a","text":"x","layout":{"quirks":["sideways"]}}]})",
      R"({"applications":[{"pid":1,"focused":"missing"}]})",
      R"({"elements":[{"id":"a"},{"id":"a"}]})",
      R"({"pasteboard":{"items":[[{"text":"no type"}]]}})",
      R"({"keyboardLayout":"dvorak"})",
  };
  for (const char* fixture : bad) {
    EXPECT_FALSE(krsim_load(fixture)) << fixture;
    EXPECT_FALSE(lastError().empty()) << fixture;
  }
  // A null fixture is refused too; no error text is checked for it.
  EXPECT_FALSE(krsim_load(nullptr));
  Buffer name(32);
  EXPECT_TRUE(kr_frontmost_app_name(name.data(), name.capacity()));
  EXPECT_EQ(name.text(), "Keep");
}

// krsim_dump always returns the full length, whatever the capacity. It writes only when that
// length plus the NUL fits.
TEST(AxFixture, DumpFollowsTheSizeConvention) {
  load({{"trusted", true}});
  // Null with capacity 0 asks only for the length.
  int32_t length = krsim_dump(nullptr, 0);
  ASSERT_GT(length, 10);
  Buffer small(static_cast<size_t>(length));
  EXPECT_EQ(krsim_dump(small.data(), small.capacity()), length);
  EXPECT_TRUE(small.untouched());
  Buffer fits(static_cast<size_t>(length) + 1);
  EXPECT_EQ(krsim_dump(fits.data(), fits.capacity()), length);
  EXPECT_TRUE(Json::parse(fits.text())["trusted"].get<bool>());
}

}  // namespace
