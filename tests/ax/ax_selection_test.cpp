// Selection reading: the four ways, the document and its shrinking, the
// length in UTF-16 units, and the copy command.
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "ax_test_support.h"

using namespace axtest;

namespace {

// One parameter row: a name that becomes the test-name suffix, the focused field's entries that
// desktopWith completes with id and pid, the text the document must carry in UTF-8, and the value
// kr_selection_length must return.
struct SelectionCase {
  const char* name;
  Json field;
  std::string expected;
  // Differs from the byte length of expected for non-ASCII rows: the emoji row expects a 4-byte
  // string and a length of 2.
  int32_t length;  // UTF-16 units
};

// Holds no state; each instance reloads the simulator in its body, so no row depends on the one
// before.
class ReadSelection : public testing::TestWithParam<SelectionCase> {};

// The 4096-byte buffer fits every row whole, so no shrinking applies here. The test checks all
// five keys and that there are exactly five, so any added key fails.
TEST_P(ReadSelection, DocumentAndLengthAgree) {
  load(desktopWith(GetParam().field));
  Buffer buffer(4096);
  ASSERT_TRUE(kr_copy_selection_json(buffer.data(), buffer.capacity()));
  Json document = Json::parse(buffer.text());
  EXPECT_EQ(document["text"], GetParam().expected);
  // trusted, appName, bundleId and pid are the fixed values that desktopWith puts on application
  // 100, not values from the row.
  EXPECT_EQ(document["trusted"], true);
  EXPECT_EQ(document["appName"], "Notes");
  EXPECT_EQ(document["bundleId"], "com.example.notes");
  EXPECT_EQ(document["pid"], 100);
  EXPECT_EQ(document.size(), 5u);
  // Compared with the row's UTF-16 count, not with the size of the expected UTF-8 string.
  EXPECT_EQ(kr_selection_length(), GetParam().length);
}

const Json kUnsupported = -25205;

// Rows start with the selected-text attribute, then the live selection, attributed text, text
// markers and value plus range, and end with clipping, refusal and secure-field cases. For
// range_past_end_is_cut, {6, 100} on "Hello world" keeps the 5 characters from 6 to the end. In
// half_pair the text is one 4-byte character (2 units) then 'z', and the range starts on its
// second unit. The closing lambda makes each row's name its test name, so names must stay unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ways, ReadSelection,
    testing::Values(
        SelectionCase{"selected_text", {{"attributes", {{"AXSelectedText", "hello"}}}}, "hello", 5},
        SelectionCase{"live_selection", {{"text", "say hello"}, {"selection", {4, 5}}}, "hello", 5},
        SelectionCase{"attributed_selected_text",
                      {{"attributes", {{"AXSelectedText", {{"attributed", {{"text", "rich"}}}}}}}},
                      "rich",
                      4},
        // Web views: the selected text is empty but text markers answer.
        SelectionCase{"text_markers",
                      {{"text", "web page text"}, {"selection", {4, 4}}, {"markers", true},
                       {"attributes", {{"AXSelectedText", ""}}}},
                      "page",
                      4},
        SelectionCase{"attributed_markers_only",
                      {{"text", "web page text"}, {"selection", {9, 4}}, {"markers", true},
                       {"errors", {{"AXSelectedText", -25212}}},
                       {"parameterizedErrors", {{"AXStringForTextMarkerRange", -25213}}}},
                      "text",
                      4},
        // Only the whole value and the range.
        SelectionCase{"value_and_range",
                      {{"attributes", {{"AXValue", "Hello world"}, {"AXSelectedTextRange", {{"range", {6, 5}}}}}},
                       {"errors", {{"AXSelectedText", -25205}}}},
                      "world",
                      5},
        SelectionCase{"range_past_end_is_cut",
                      {{"attributes", {{"AXValue", "Hello world"}, {"AXSelectedTextRange", {{"range", {6, 100}}}}}}},
                      "world",
                      5},
        SelectionCase{"range_outside_value",
                      {{"attributes", {{"AXValue", "Hello world"}, {"AXSelectedTextRange", {{"range", {20, 1}}}}}}},
                      "",
                      0},
        SelectionCase{"negative_range",
                      {{"attributes", {{"AXValue", "Hello"}, {"AXSelectedTextRange", {{"range", {-1, 3}}}}}}},
                      "",
                      0},
        SelectionCase{"range_not_a_range",
                      {{"attributes", {{"AXValue", "Hello"}, {"AXSelectedTextRange", {{"point", {0, 3}}}}}}},
                      "",
                      0},
        SelectionCase{"value_not_text",
                      {{"attributes", {{"AXValue", 12}, {"AXSelectedTextRange", {{"range", {0, 1}}}}}}},
                      "",
                      0},
        SelectionCase{"insertion_point", {{"text", "abc"}, {"selection", {3, 0}}}, "", 0},
        // An emoji outside the Basic Multilingual Plane counts as 2 units.
        SelectionCase{"emoji_units", {{"text", "a\xF0\x9F\x98\x80z"}, {"selection", {1, 2}}}, "\xF0\x9F\x98\x80", 2},
        // The range splits a surrogate pair: the half becomes U+FFFD.
        SelectionCase{"half_pair", {{"text", "\xF0\x9F\x98\x80z"}, {"selection", {1, 2}}}, "\xEF\xBF\xBDz", 2},
        // Password fields never give their text, whichever way is asked.
        SelectionCase{"secure_subrole",
                      {{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"text", "hunter2"},
                       {"selection", {0, 7}}},
                      "",
                      0},
        SelectionCase{"secure_role",
                      {{"role", "AXSecureTextField"}, {"attributes", {{"AXSelectedText", "hunter2"}}}},
                      "",
                      0},
        SelectionCase{"secure_markers",
                      {{"subrole", "AXSecureTextField"}, {"text", "hunter2"}, {"selection", {0, 7}},
                       {"markers", true}, {"attributes", {{"AXSelectedText", ""}}}},
                      "",
                      0},
        SelectionCase{"not_secure_lowercase",
                      {{"subrole", "AXsecurity"}, {"attributes", {{"AXSelectedText", "open"}}}},
                      "open",
                      4}),
    [](const auto& info) { return std::string(info.param.name); });

// desktopWith(..., false) marks the desktop untrusted. The export returns false but still writes
// the document, with an empty text and the application's identity filled, and the length is 0 even
// though AXSelectedText holds text.
TEST(SelectionDocument, UntrustedStillWritesButFails) {
  load(desktopWith({{"attributes", {{"AXSelectedText", "secret"}}}}, /*trusted=*/false));
  Buffer buffer(512);
  EXPECT_FALSE(kr_copy_selection_json(buffer.data(), buffer.capacity()));
  Json document = Json::parse(buffer.text());
  EXPECT_EQ(document["trusted"], false);
  EXPECT_EQ(document["text"], "");
  EXPECT_EQ(document["bundleId"], "com.example.notes");
  EXPECT_EQ(kr_selection_length(), 0);
}

TEST(SelectionDocument, NoFocusedElementWritesAnEmptyText) {
  // The frontmost application has no focused element and no bundleId, so only its name and pid
  // reach the document.
  load({{"trusted", true}, {"frontmost", 5}, {"applications", {{{"pid", 5}, {"name", "Finder"}}}}});
  Buffer buffer(512);
  EXPECT_FALSE(kr_copy_selection_json(buffer.data(), buffer.capacity()));
  Json document = Json::parse(buffer.text());
  EXPECT_EQ(document["text"], "");
  EXPECT_EQ(document["appName"], "Finder");
  EXPECT_EQ(document["bundleId"], "");
  EXPECT_EQ(kr_selection_length(), 0);

  // With no applications at all, every field takes its empty or zero value.
  load({{"trusted", true}});
  Buffer none(512);
  EXPECT_FALSE(kr_copy_selection_json(none.data(), none.capacity()));
  // Parsed JSON is compared, not raw text, so key order and spacing do not matter.
  EXPECT_EQ(Json::parse(none.text()), Json::parse(R"({"trusted":true,"text":"","appName":"","bundleId":"","pid":0})"));
}

TEST(SelectionDocument, SlashesAndQuotesSurvive) {
  load(desktopWith({{"attributes", {{"AXSelectedText", "a/b \"c\"\n"}}}}));
  Buffer buffer(512);
  ASSERT_TRUE(kr_copy_selection_json(buffer.data(), buffer.capacity()));
  // The raw text is searched because JSON may also write a slash as an escape. This requires it to
  // be written unescaped, while the quotes and the newline only need to survive a parse.
  EXPECT_NE(buffer.text().find("a/b"), std::string::npos);
  EXPECT_EQ(Json::parse(buffer.text())["text"], "a/b \"c\"\n");
}

// Character count of UTF-8 text in user-perceived characters.
int64_t characters(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  it->setText(text);
  // n counts the boundaries after position 0, one per cluster; empty text gives 0, because the
  // first next() returns DONE.
  int64_t n = 0;
  while (it->next() != icu::BreakIterator::DONE) ++n;
  return n;
}

// The selection document's text after the shrinking rule, with every
// document serialised and every prefix cut by ICU.
std::string shrunkByRule(const std::string& selection, int32_t capacity) {
  // One byte is kept for the terminating NUL, and the document never exceeds 65535 bytes. Capacity
  // 200 gives 199, and capacity 100000 gives 65535.
  const size_t limit = static_cast<size_t>(std::min(capacity, 65536)) - 1;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(selection);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Rebuilds the same five-key document that the library writes for desktopWith, compact as dump()
  // gives it; with the fixed keys it is 85 bytes plus the escaped text.
  auto document = [](const std::string& t) {
    return Json{{"trusted", true}, {"text", t}, {"appName", "Notes"}, {"bundleId", "com.example.notes"}, {"pid", 100}}
        .dump();
  };
  std::string current = selection;
  std::string doc = document(current);
  // Each round keeps limit / size * clusters * 0.9 clusters and serialises again. For 10000 'a' at
  // capacity 200, the rounds keep 177, then 120, then 104 clusters; the last gives a 189-byte
  // document within the limit of 199.
  while (doc.size() > limit) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(current);
    it->setText(u);
    int64_t count = 0;
    while (it->next() != icu::BreakIterator::DONE) ++count;
    // The text is already empty and still does not fit. A marker string is returned in place of a
    // prefix, and a row's comparison would fail on it.
    if (count == 0) return "<does not fit>";
    auto n = static_cast<int64_t>(static_cast<double>(limit) / static_cast<double>(doc.size()) *
                                  static_cast<double>(count) * 0.9);
    // Keeping n below count makes each round drop at least one cluster, so the loop runs at most
    // once per cluster.
    if (n >= count) n = count - 1;
    if (n < 0) n = 0;
    // The counting walk left the iterator at the end; setText puts it back at the start, so
    // next(n) counts from offset 0.
    it->setText(u);
    // next(n) moves n boundaries forward and gives the UTF-16 offset after n clusters; n of 0 cuts
    // to offset 0 without moving.
    int32_t end = n == 0 ? 0 : it->next(static_cast<int32_t>(n));
    current.clear();
    // The offsets are UTF-16 units, so the cut is made on the UnicodeString and converted back to
    // UTF-8 into current.
    u.tempSubString(0, end).toUTF8String(current);
    doc = document(current);
  }
  return current;
}

// The selection is unit repeated repeat times, and each unit is one cluster, so a prefix made of
// whole units is a multiple of unit.size() in bytes.
struct ShrinkCase {
  const char* name;
  std::string unit;  // repeated to make the selection
  int repeat;
  int32_t capacity;
};

class Shrinking : public testing::TestWithParam<ShrinkCase> {};

TEST_P(Shrinking, CutsACharacterPrefixUntilTheDocumentFits) {
  std::string selection;
  for (int i = 0; i < GetParam().repeat; ++i) selection += GetParam().unit;
  load(desktopWith({{"attributes", {{"AXSelectedText", selection}}}}));
  // The buffer is exactly capacity bytes, so any write past capacity - 1 bytes plus the NUL would
  // show.
  Buffer buffer(static_cast<size_t>(GetParam().capacity));
  ASSERT_TRUE(kr_copy_selection_json(buffer.data(), buffer.capacity()));
  const std::string written = buffer.text();
  // limit_is_65535 uses capacity 100000, so this bound is set by the 65535 cap rather than by the
  // buffer.
  EXPECT_LE(written.size(), static_cast<size_t>(std::min(GetParam().capacity - 1, 65535)));
  const std::string text = Json::parse(written)["text"];
  // Together with the next check, this means a shrink took place and still left some text.
  ASSERT_FALSE(text.empty());
  EXPECT_LT(text.size(), selection.size());
  // A prefix made of whole characters.
  EXPECT_EQ(selection.compare(0, text.size(), text), 0);
  // Holds only when the cut falls between units. The flag row's 8-byte unit, for example, must not
  // be split after its first 4 bytes.
  EXPECT_EQ(characters(text) * static_cast<int64_t>(GetParam().unit.size()), static_cast<int64_t>(text.size()));
  // Exactly the prefix the shrinking rule gives, worked out here the plain
  // way: serialise, then cut limit / length * characters * 0.9 characters.
  EXPECT_EQ(text, shrunkByRule(selection, GetParam().capacity));
}

// Capacities vary the limit. A quote serialises as two bytes and the control byte as six, so these
// rows' documents grow faster than their text.
INSTANTIATE_TEST_SUITE_P(
    Selections, Shrinking,
    testing::Values(ShrinkCase{"ascii_small_buffer", "a", 10000, 200},
                    ShrinkCase{"limit_is_65535", "a", 70000, 100000},
                    ShrinkCase{"combining_marks", "e\xCC\x81", 5000, 300},
                    ShrinkCase{"emoji", "\xF0\x9F\x98\x80", 3000, 500},
                    ShrinkCase{"flags_of_two_code_points", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 2000, 777},
                    ShrinkCase{"escaped_quotes", "\"", 9000, 1000},
                    // Escapes six times longer than the character: several rounds.
                    ShrinkCase{"control_characters", "\x01", 3000, 400}),
    [](const auto& info) { return std::string(info.param.name); });

// Capacity 40 is below the 85-byte document with an empty text, so the export fails. untouched
// checks that no byte was written, including the NUL.
TEST(Shrinking, GivesUpWhenEvenAnEmptyTextDoesNotFit) {
  load(desktopWith({{"attributes", {{"AXSelectedText", std::string(500, 'x')}}}}));
  Buffer buffer(40);
  EXPECT_FALSE(kr_copy_selection_json(buffer.data(), buffer.capacity()));
  EXPECT_TRUE(buffer.untouched());
}

// ---- Through the copy command ------------------------------------------------------

Json richItems() {
  // Two pasteboard items: the first has a plain-text type and an HTML type, the second one binary
  // type given as hex. Every item and type must come back after the copy.
  return Json::array({Json::array({{{"type", "public.utf8-plain-text"}, {"text", "user text"}},
                                   {{"type", "public.html"}, {"text", "<b>user text</b>"}}}),
                      Json::array({{{"type", "public.png"}, {"hex", "89504e47"}}})});
}

TEST(CopySelectionText, ReadsTheCopyAndGivesTheWholePasteboardBack) {
  // copyDesktop selects "this" in "pick this word"; the simulated copy puts it on the pasteboard
  // for the export to read.
  load(copyDesktop(richItems()));
  Buffer buffer(64);
  ASSERT_TRUE(kr_copy_selection_text(buffer.data(), buffer.capacity()));
  EXPECT_EQ(buffer.text(), "this");
  Json state = dump();
  EXPECT_EQ(state["pasteboard"]["items"], richItems());
  // Command+C held 120 ms, then one poll of 60 ms found the copy.
  EXPECT_EQ(state["clockMs"], 180);
  ASSERT_EQ(state["keystrokes"].size(), 2u);
  // The key-down event is compared whole, so any change or extra field in the recorded event
  // fails. The second event only needs to be the matching key-up.
  EXPECT_EQ(state["keystrokes"][0], Json({{"keyCode", 8}, {"down", true}, {"flags", 0x100000}, {"source", 1}, {"tap", 0}}));
  EXPECT_EQ(state["keystrokes"][1]["down"], false);
}

// Restoring must also work when the old pasteboard has no text type at all.
TEST(CopySelectionText, AnImageOnlyPasteboardComesBackToo) {
  Json image = Json::array({Json::array({{{"type", "public.png"}, {"hex", "89504e470d0a"}}})});
  load(copyDesktop(image));
  Buffer buffer(64);
  ASSERT_TRUE(kr_copy_selection_text(buffer.data(), buffer.capacity()));
  EXPECT_EQ(buffer.text(), "this");
  EXPECT_EQ(pasteboardItems(), image);
}

TEST(CopySelectionText, NothingCopiedFailsAndTouchesNothing) {
  // The pasteboard still holds the user's old "abc": it is not the selection.
  load(copyDesktop(Json::array({plainItem("abc")}), {{"copies", false}}));
  const int64_t before = changeCount();
  Buffer buffer(64);
  EXPECT_FALSE(kr_copy_selection_text(buffer.data(), buffer.capacity()));
  EXPECT_TRUE(buffer.untouched());
  // 840 ms is the 120 ms key hold plus twelve 60 ms polls, all without a change, before the export
  // gives up.
  EXPECT_EQ(dump()["clockMs"], 120 + 12 * 60);
  // An unchanged changeCount shows that nothing was written to the pasteboard.
  EXPECT_EQ(changeCount(), before);
  EXPECT_EQ(pasteboardItems(), Json::array({plainItem("abc")}));
}

TEST(CopySelectionText, NothingCopiedOnAnEmptyPasteboardFails) {
  // An empty pasteboard that stays empty is not read as an empty selection.
  load(copyDesktop(Json::array(), {{"copies", false}}));
  Buffer buffer(64);
  EXPECT_FALSE(kr_copy_selection_text(buffer.data(), buffer.capacity()));
  EXPECT_TRUE(buffer.untouched());
}

TEST(CopySelectionText, ASlowCopyIsWaitedFor) {
  // The copy lands 400 ms late, inside the 840 ms the polls cover, so a later poll sees it.
  load(copyDesktop(Json::array({plainItem("abc")}), {{"copyDelayMs", 400}}));
  Buffer buffer(64);
  ASSERT_TRUE(kr_copy_selection_text(buffer.data(), buffer.capacity()));
  EXPECT_EQ(buffer.text(), "this");
  EXPECT_EQ(pasteboardItems(), Json::array({plainItem("abc")}));
}

TEST(CopySelectionText, ACopyOfTheSameTextStillGivesTheRichPasteboardBack) {
  // The copy replaces the user's rich contents with the same plain text: the
  // library polls to the end, then puts every type back.
  Json rich = Json::array({Json::array({{{"type", "public.utf8-plain-text"}, {"text", "this"}},
                                        {{"type", "public.rtf"}, {"text", "{\\rtf1 this}"}}})});
  load(copyDesktop(rich));
  Buffer buffer(64);
  ASSERT_TRUE(kr_copy_selection_text(buffer.data(), buffer.capacity()));
  EXPECT_EQ(buffer.text(), "this");
  // All twelve polls ran: the change was not taken from the text alone, since the text matched the
  // old one.
  EXPECT_EQ(dump()["clockMs"], 120 + 12 * 60);
  EXPECT_EQ(pasteboardItems(), rich);
}

TEST(CopySelectionText, CutsTheResultAtACharacter) {
  // "Caf", a 2-byte character and "!" make 6 bytes. Capacity 5 leaves 4 bytes for text, and "Caf"
  // plus the 2-byte character would need 5, so the cut keeps "Caf".
  Json fixture = desktopWith({{"text", "Caf\xC3\xA9!"}, {"selection", {0, 5}}});
  load(fixture);
  Buffer buffer(5);
  ASSERT_TRUE(kr_copy_selection_text(buffer.data(), buffer.capacity()));
  EXPECT_EQ(buffer.text(), "Caf");
  // The pasteboard was empty and is empty again.
  EXPECT_EQ(pasteboardItems(), Json::array());
}

TEST(CopySelectionText, ACutThatLeavesNothingFails) {
  // Capacities 2 to 4 before a 4-byte character: nothing of the selection fits.
  for (int32_t capacity : {2, 3, 4}) {
    // A selection of 3 UTF-16 units takes the 4-byte character (2 units) and '!'.
    load(desktopWith({{"text", "\xF0\x9F\x98\x80!"}, {"selection", {0, 3}}}));
    Buffer buffer(8);
    // Capacity is passed below the buffer's 8 bytes, so untouched also shows that nothing was
    // written past the capacity given.
    EXPECT_FALSE(kr_copy_selection_text(buffer.data(), capacity)) << capacity;
    EXPECT_TRUE(buffer.untouched());
    // The copy still happened, and the (empty) pasteboard came back.
    EXPECT_EQ(pasteboardItems(), Json::array());
  }
  Buffer buffer(8);
  // Capacity 5 leaves 4 bytes plus the NUL: exactly the 4-byte character.
  ASSERT_TRUE(kr_copy_selection_text(buffer.data(), 5));
  EXPECT_EQ(buffer.text(), "\xF0\x9F\x98\x80");
}

TEST(CopySelectionText, PasswordFieldsGetNoCopyCommand) {
  // The third subrole only starts with the secure name and is refused too, while the ReadSelection
  // row with a lowercase variant is read.
  for (Json secure : {Json{{"subrole", "AXSecureTextField"}}, Json{{"role", "AXSecureTextField"}},
                      Json{{"subrole", "AXSecureTextFieldCustom"}}}) {
    SCOPED_TRACE(secure.dump());
    Json fixture = copyDesktop(Json::array({plainItem("abc")}));
    // update lays the secure entries over the first element's entries and keeps its text and
    // selection.
    fixture["elements"][0].update(secure);
    load(fixture);
    Buffer buffer(64);
    EXPECT_FALSE(kr_copy_selection_text(buffer.data(), buffer.capacity()));
    EXPECT_TRUE(buffer.untouched());
    Json state = dump();
    EXPECT_EQ(state["keystrokeCount"], 0);
    // A clock still at 0 shows that neither the key hold nor any poll happened.
    EXPECT_EQ(state["clockMs"], 0);
    EXPECT_EQ(state["pasteboard"]["items"], Json::array({plainItem("abc")}));
  }
}

TEST(CopySelectionText, UntrustedOrRefusedEventsPostNothing) {
  load(copyDesktop(Json::array({plainItem("abc")})));
  // Trust is turned off after loading, through the simulator's own call rather than the fixture.
  krsim_set_trusted(false);
  Buffer buffer(64);
  EXPECT_FALSE(kr_copy_selection_text(buffer.data(), buffer.capacity()));
  EXPECT_EQ(dump()["keystrokeCount"], 0);

  Json refusing = copyDesktop(Json::array({plainItem("abc")}));
  // refuseEvents makes posting fail while the desktop stays trusted, and it too must leave no
  // keystroke.
  refusing["input"] = {{"refuseEvents", true}};
  load(refusing);
  EXPECT_FALSE(kr_copy_selection_text(buffer.data(), buffer.capacity()));
  EXPECT_EQ(dump()["keystrokeCount"], 0);
  EXPECT_TRUE(buffer.untouched());
}

}  // namespace
