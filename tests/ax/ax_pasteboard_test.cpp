// Keystrokes, the pasteboard snapshot and the two paste sequences.
#include <functional>

#include "ax_test_support.h"

using namespace axtest;

namespace {

// The command modifier as the keystroke log records it. The paste keystrokes carry it; backspaces
// carry no flags.
constexpr int64_t kCommand = 0x100000;
const std::string kMiB64 = std::to_string(64 * 1024 * 1024);

// Two items. The first has plain text, HTML and a promised type with no data. The second holds
// only PNG bytes given as hex.
Json richItems() {
  return Json::array({Json::array({{{"type", "public.utf8-plain-text"}, {"text", "user text"}},
                                   {{"type", "public.html"}, {"text", "<i>user text</i>"}},
                                   {{"type", "com.example.promised"}, {"missing", true}}}),
                      Json::array({{{"type", "public.png"}, {"hex", "89504e470d0a1a0a"}}})});
}
// What comes back of richItems: the type without data is not kept.
Json richItemsWithData() {
  // Removes the third type of the first item, the one marked missing, which a snapshot cannot
  // keep.
  Json items = richItems();
  items[0].erase(2);
  return items;
}

// A field holding "Hi " with the caret at its end, so pasted text is appended. Change count 41
// lets tests see whether the pasteboard was written.
Json pasteDesktop(const Json& items, bool trusted = true) {
  Json fixture = desktopWith({{"text", "Hi "}, {"selection", {3, 0}}}, trusted);
  fixture["pasteboard"] = {{"items", items}, {"changeCount", 41}};
  return fixture;
}

// ---- Keystrokes -----------------------------------------------------------------

TEST(Keystrokes, PastePostsCommandVDownThenUp) {
  load(pasteDesktop(Json::array({plainItem("pasted")})));
  ASSERT_TRUE(kr_post_paste());
  Json keys = dump()["keystrokes"];
  ASSERT_EQ(keys.size(), 2u);
  // Key code 9 goes down then up, both with the command flag. Source -1 here differs from
  // kr_paste_text, whose keystrokes carry source 1.
  EXPECT_EQ(keys[0], Json({{"keyCode", 9}, {"down", true}, {"flags", kCommand}, {"source", -1}, {"tap", 0}}));
  EXPECT_EQ(keys[1], Json({{"keyCode", 9}, {"down", false}, {"flags", kCommand}, {"source", -1}, {"tap", 0}}));
  // The application pasted.
  EXPECT_EQ(element("field")["text"], "Hi pasted");
}

// Untrusted fails first. Then a budget of one event lets the key-down be made but not the key-up,
// and the export posts neither, so no keystroke is counted.
TEST(Keystrokes, PasteNeedsTrustAndEvents) {
  load(pasteDesktop(Json::array(), /*trusted=*/false));
  EXPECT_FALSE(kr_post_paste());
  Json refusing = pasteDesktop(Json::array());
  refusing["input"] = {{"eventBudget", 1}};  // the key-up cannot be made
  load(refusing);
  EXPECT_FALSE(kr_post_paste());
  EXPECT_EQ(dump()["keystrokeCount"], 0);
}

struct BackspaceCase {
  int32_t count;
  bool result;
  int64_t events;
};
class Backspaces : public testing::TestWithParam<BackspaceCase> {};

// Each backspace is a down and an up event, so n backspaces log 2n keystrokes, all with key code
// 51 and no flags.
TEST_P(Backspaces, PostsDeleteWithoutFlags) {
  load(pasteDesktop(Json::array()));
  EXPECT_EQ(kr_post_backspaces(GetParam().count), GetParam().result);
  Json state = dump();
  EXPECT_EQ(state["keystrokeCount"], GetParam().events);
  for (const Json& key : state["keystrokes"]) {
    EXPECT_EQ(key["keyCode"], 51);
    EXPECT_EQ(key["flags"], 0);
    EXPECT_EQ(key["source"], -1);
  }
}

// 0, negative and 2001 are refused before anything is posted; 2000 is the largest count taken.
INSTANTIATE_TEST_SUITE_P(Counts, Backspaces,
                         testing::Values(BackspaceCase{0, false, 0}, BackspaceCase{-3, false, 0},
                                         BackspaceCase{2001, false, 0}, BackspaceCase{1, true, 2},
                                         BackspaceCase{2000, true, 4000}));

// A budget of 5 events covers two full backspaces (4 events); the fifth cannot complete a third.
// The call fails, but the 4 keystrokes and 2 deletions that were posted stay.
TEST(Keystrokes, BackspacesStopWhenEventsRunOutAndKeepWhatWasPosted) {
  Json fixture = desktopWith({{"text", "abcdef"}, {"selection", {6, 0}}});
  fixture["input"] = {{"eventBudget", 5}};
  load(fixture);
  EXPECT_FALSE(kr_post_backspaces(4));
  EXPECT_EQ(dump()["keystrokeCount"], 4);
  EXPECT_EQ(element("field")["text"], "abcd");
}

TEST(Keystrokes, BackspacesDeleteWholeSurrogatePairs) {
  // Caret 3 sits after "a" (1 unit) and the 4-byte character (2 UTF-16 units). One backspace must
  // remove both units.
  load(desktopWith({{"text", "a\xF0\x9F\x98\x80"}, {"selection", {3, 0}}}));
  ASSERT_TRUE(kr_post_backspaces(1));
  EXPECT_EQ(element("field")["text"], "a");
  // Changes trust without reloading the desktop, so only the trust check can make the next call
  // fail.
  krsim_set_trusted(false);
  EXPECT_FALSE(kr_post_backspaces(1));
}

// ---- Snapshot, mark and restore ------------------------------------------------------------

TEST(Snapshot, HostWritesMarksPastesAndRestores) {
  // Order of a host-driven paste: save, host write, mark, paste, restore. The mark is the count
  // after the host's write, and restore succeeds only while the count still equals it.
  load(pasteDesktop(richItems()));
  ASSERT_TRUE(kr_pasteboard_save());
  ASSERT_TRUE(krsim_set_pasteboard(Json::array({plainItem("host text")}).dump().c_str()));
  const int32_t mark = kr_pasteboard_mark();
  EXPECT_EQ(mark, kr_pasteboard_change_count());
  ASSERT_TRUE(kr_post_paste());
  EXPECT_EQ(element("field")["text"], "Hi host text");
  EXPECT_FALSE(kr_pasteboard_restore(mark + 1));  // wrong count: snapshot kept
  EXPECT_TRUE(kr_pasteboard_restore(mark));
  EXPECT_EQ(pasteboardItems(), richItemsWithData());
  EXPECT_FALSE(kr_pasteboard_restore(mark));  // nothing held any more
}

// A copy after the mark moves the count, so restore refuses. It also discards the snapshot rather
// than keeping it for a later call.
TEST(Snapshot, AUserCopyAfterTheMarkWins) {
  load(pasteDesktop(richItems()));
  ASSERT_TRUE(kr_pasteboard_save());
  const int32_t mark = kr_pasteboard_mark();
  ASSERT_TRUE(krsim_set_pasteboard(Json::array({plainItem("user copy")}).dump().c_str()));
  EXPECT_FALSE(kr_pasteboard_restore(mark));
  EXPECT_EQ(pasteboardItems(), Json::array({plainItem("user copy")}));
  EXPECT_FALSE(kr_pasteboard_restore(mark));  // the snapshot was discarded
}

// An empty snapshot still restores, clearing the host's item.
TEST(Snapshot, RestoreOfAnEmptyPasteboardEmptiesIt) {
  load(pasteDesktop(Json::array()));
  ASSERT_TRUE(kr_pasteboard_save());
  ASSERT_TRUE(krsim_set_pasteboard(Json::array({plainItem("host")}).dump().c_str()));
  EXPECT_TRUE(kr_pasteboard_restore(kr_pasteboard_mark()));
  EXPECT_EQ(pasteboardItems(), Json::array());
}

// An item whose only type has no data stays as an empty item in the snapshot but is not written
// back, leaving "kept" alone.
TEST(Snapshot, ItemsWithoutDataStayAsEmptyItemsAndAreNotWritten) {
  Json items = Json::array({Json::array({{{"type", "com.example.lazy"}, {"missing", true}}}), plainItem("kept")});
  load(pasteDesktop(items));
  ASSERT_TRUE(kr_pasteboard_save());
  EXPECT_TRUE(kr_pasteboard_restore(kr_pasteboard_mark()));
  EXPECT_EQ(pasteboardItems(), Json::array({plainItem("kept")}));
}

// The second save replaces the first snapshot, so restore brings back "second", not "first".
TEST(Snapshot, SaveTwiceTakesAFreshSnapshot) {
  load(pasteDesktop(Json::array({plainItem("first")})));
  ASSERT_TRUE(kr_pasteboard_save());
  ASSERT_TRUE(krsim_set_pasteboard(Json::array({plainItem("second")}).dump().c_str()));
  ASSERT_TRUE(kr_pasteboard_save());
  ASSERT_TRUE(krsim_set_pasteboard(Json::array({plainItem("host")}).dump().c_str()));
  EXPECT_TRUE(kr_pasteboard_restore(kr_pasteboard_mark()));
  EXPECT_EQ(pasteboardItems(), Json::array({plainItem("second")}));
}

// The limit counts data bytes over all types of all items: 64 MiB of "x" plus the 1-byte "y" is
// one byte over.
TEST(Snapshot, OverTheSizeLimitNothingIsHeld) {
  // 64 MiB + 1 byte of data in two types.
  Json big = Json::array({Json::array({{{"type", "public.tiff"}, {"repeat", {{"text", "x"}, {"count", 64 * 1024 * 1024}}}},
                                       {{"type", "public.utf8-plain-text"}, {"text", "y"}}})});
  load(pasteDesktop(big));
  EXPECT_FALSE(kr_pasteboard_save());
  // A refused save holds nothing, so restore at the current count has nothing to give back.
  EXPECT_FALSE(kr_pasteboard_restore(kr_pasteboard_mark()));

  // Exactly 64 MiB is still held.
  Json limit = Json::array({Json::array({{{"type", "public.tiff"}, {"repeat", {{"text", "x"}, {"count", 64 * 1024 * 1024}}}}})});
  load(pasteDesktop(limit));
  EXPECT_TRUE(kr_pasteboard_save());
}

// ---- kr_paste_text_begin ------------------------------------------------------------------

TEST(PasteBegin, PastesWithTheMarkerAndRestoresLater) {
  load(pasteDesktop(richItems()));
  // Returns the change count after its own write; the caller hands that count to restore later.
  const int32_t count = kr_paste_text_begin("bonjour");
  ASSERT_NE(count, 0);
  EXPECT_EQ(count, kr_pasteboard_change_count());
  EXPECT_EQ(element("field")["text"], "Hi bonjour");
  // The pasted text is written together with an empty transient-type marker in the same item.
  EXPECT_EQ(pasteboardItems(), Json::array({Json::array({{{"type", "public.utf8-plain-text"}, {"text", "bonjour"}},
                                                         {{"type", "org.nspasteboard.TransientType"}, {"text", ""}}})}));
  EXPECT_TRUE(kr_pasteboard_restore(count));
  EXPECT_EQ(pasteboardItems(), richItemsWithData());
}

// With item writes refused, the text goes as a bare string without the marker, and the call still
// succeeds.
TEST(PasteBegin, WithoutItemWritesTheTextGoesBare) {
  Json fixture = pasteDesktop(Json::array({plainItem("user")}));
  fixture["pasteboard"]["refuseItemWrites"] = true;
  load(fixture);
  const int32_t count = kr_paste_text_begin("bare");
  ASSERT_NE(count, 0);
  EXPECT_EQ(pasteboardItems(), Json::array({plainItem("bare")}));
}

TEST(PasteBegin, TwoPastesRestoreWhatTheUserHadFirst) {
  load(pasteDesktop(Json::array({plainItem("mine")})));
  const int32_t first = kr_paste_text_begin("one");
  // The second begin finds the first one's text pending and keeps the user's original snapshot, so
  // restoring with the second count brings back "mine".
  const int32_t second = kr_paste_text_begin("two");
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_FALSE(kr_pasteboard_restore(first));  // no longer the library's count
  EXPECT_TRUE(kr_pasteboard_restore(second));
  EXPECT_EQ(pasteboardItems(), Json::array({plainItem("mine")}));
  EXPECT_EQ(element("field")["text"], "Hi onetwo");
}

// With events refused the keystroke fails, so 0 is returned and the user's contents are restored
// at once.
TEST(PasteBegin, AFailedKeystrokeRestoresAtOnce) {
  Json fixture = pasteDesktop(richItems());
  fixture["input"] = {{"refuseEvents", true}};
  load(fixture);
  EXPECT_EQ(kr_paste_text_begin("lost?"), 0);
  EXPECT_EQ(pasteboardItems(), richItemsWithData());
}

// Untrusted, null and empty text all return 0 without posting, and the change count stays at 41.
TEST(PasteBegin, RefusesWithoutTrustNullOrEmptyText) {
  load(pasteDesktop(Json::array({plainItem("mine")}), /*trusted=*/false));
  EXPECT_EQ(kr_paste_text_begin("x"), 0);
  load(pasteDesktop(Json::array({plainItem("mine")})));
  EXPECT_EQ(kr_paste_text_begin(nullptr), 0);
  EXPECT_EQ(kr_paste_text_begin(""), 0);
  Json state = dump();
  EXPECT_EQ(state["keystrokeCount"], 0);
  EXPECT_EQ(state["pasteboard"]["changeCount"], 41);
}

TEST(PasteBegin, CountsCrossAsTheirLow32Bits) {
  Json fixture = pasteDesktop(Json::array({plainItem("mine")}));
  // 0x1FFFFFFF0 needs more than 32 bits. Its low 32 bits, 0xFFFFFFF0, read as int32 are -16, and
  // restore compares counts in that form.
  fixture["pasteboard"]["changeCount"] = int64_t{0x1FFFFFFF0};
  load(fixture);
  EXPECT_EQ(kr_pasteboard_change_count(), static_cast<int32_t>(0xFFFFFFF0u));
  const int32_t count = kr_paste_text_begin("wide");
  ASSERT_NE(count, 0);
  EXPECT_TRUE(kr_pasteboard_restore(count));
  EXPECT_EQ(pasteboardItems(), Json::array({plainItem("mine")}));
}

// ---- kr_paste_text --------------------------------------------------------------------------

struct PasteCase {
  const char* name;
  Json before;  // the user's pasteboard
  Json after;   // what it holds once the call returned
};
class PasteText : public testing::TestWithParam<PasteCase> {};

// kr_paste_text begins, waits and restores in one call. The field gets the text, the user's
// contents come back, and the keystrokes carry source 1.
TEST_P(PasteText, PastesThenGivesTheUsersPasteboardBack) {
  load(pasteDesktop(GetParam().before));
  ASSERT_TRUE(kr_paste_text("salut"));
  Json state = dump();
  EXPECT_EQ(state["elements"]["field"]["text"], "Hi salut");
  EXPECT_EQ(state["pasteboard"]["items"], GetParam().after);
  EXPECT_EQ(state["clockMs"], 300);  // 80 ms held, 220 ms to settle
  ASSERT_EQ(state["keystrokes"].size(), 2u);
  EXPECT_EQ(state["keystrokes"][0]["source"], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Pasteboards, PasteText,
    testing::Values(PasteCase{"rich", richItems(), richItemsWithData()},
                    PasteCase{"image_only",
                              Json::array({Json::array({{{"type", "public.png"}, {"hex", "89504e47"}}})}),
                              Json::array({Json::array({{{"type", "public.png"}, {"hex", "89504e47"}}})})},
                    PasteCase{"empty", Json::array(), Json::array()}),
    [](const auto& info) { return std::string(info.param.name); });

// The scheduled copy lands at 100 ms, inside the 300 ms wait. The changed count makes the restore
// leave the new copy in place.
TEST(PasteText, AUserCopyDuringThePasteIsNeverOverwritten) {
  Json fixture = pasteDesktop(richItems());
  fixture["pasteboard"]["scheduled"] = {{{"atMs", 100}, {"items", {plainItem("copied meanwhile")}}}};
  load(fixture);
  ASSERT_TRUE(kr_paste_text("salut"));
  EXPECT_EQ(pasteboardItems(), Json::array({plainItem("copied meanwhile")}));
}

// Refused events: the call fails, yet the user's contents are restored and the field stays "Hi ".
TEST(PasteText, AFailedKeystrokeStillGivesThePasteboardBack) {
  Json fixture = pasteDesktop(richItems());
  fixture["input"] = {{"refuseEvents", true}};
  load(fixture);
  EXPECT_FALSE(kr_paste_text("salut"));
  EXPECT_EQ(pasteboardItems(), richItemsWithData());
  EXPECT_EQ(element("field")["text"], "Hi ");
}

TEST(PasteText, RefusedItemsGoBackAsPlainText) {
  // The pasteboard takes only bare strings: the pasted text goes bare, and of
  // the user's rich contents their plain text comes back.
  Json fixture = pasteDesktop(richItems());
  // Item writes refused: the pasted text goes bare, and restore falls back to the plain text of
  // the user's first item.
  fixture["pasteboard"]["refuseItemWrites"] = true;
  load(fixture);
  ASSERT_TRUE(kr_paste_text("salut"));
  EXPECT_EQ(element("field")["text"], "Hi salut");
  EXPECT_EQ(pasteboardItems(), Json::array({plainItem("user text")}));
}

// Refused calls never write the pasteboard, so its count stays at 41.
TEST(PasteText, RefusesWithoutTrustNullOrEmptyText) {
  load(pasteDesktop(richItems(), /*trusted=*/false));
  EXPECT_FALSE(kr_paste_text("x"));
  load(pasteDesktop(richItems()));
  EXPECT_FALSE(kr_paste_text(nullptr));
  EXPECT_FALSE(kr_paste_text(""));
  EXPECT_EQ(changeCount(), 41);
}

// ---- Nothing the user copied is ever lost -------------------------------------------------

// 64 MiB + 1 byte of data: too much to save, so it could not be put back.
Json overLimit() {
  return Json::array({Json::array({{{"type", "public.utf8-plain-text"}, {"text", "y"}},
                                   {{"type", "public.tiff"}, {"repeat", {{"text", "x"}, {"count", 64 * 1024 * 1024}}}}})});
}

// A field with a selection to copy, in an application that does not paste
// (so a selection stays for the copy command).
Json copyAndPasteDesktop(const Json& items) { return copyDesktop(items, {{"pastes", false}}, 41); }

// One export that could replace the pasteboard, wrapped so the same checks run on each.
struct ReplacingExport {
  const char* name;
  std::function<bool()> call;  // true when the export reported success
};

const ReplacingExport kReplacingExports[] = {
    {"paste_text_begin", [] { return kr_paste_text_begin("bonjour") != 0; }},
    {"paste_text", [] { return kr_paste_text("bonjour"); }},
    {"copy_selection_text",
     [] {
       Buffer buffer(64);
       const bool copied = kr_copy_selection_text(buffer.data(), buffer.capacity());
       // A copy that wrote anything into the buffer counts as acting, even when it reported
       // failure.
       return copied || !buffer.untouched();
     }},
};

// Each export must refuse before any write. The count stays 41, no keystroke is posted and the
// field keeps its text.
TEST(NeverLost, ContentsTooLargeToSaveAreNeverReplaced) {
  for (const ReplacingExport& e : kReplacingExports) {
    SCOPED_TRACE(e.name);
    load(copyAndPasteDesktop(overLimit()));
    EXPECT_FALSE(e.call());
    EXPECT_EQ(kr_pasteboard_change_count(), 41) << "the pasteboard was touched";
    // Small contents again before the state is dumped.
    ASSERT_TRUE(krsim_set_pasteboard("[]"));
    Json state = dump();
    EXPECT_EQ(state["keystrokeCount"], 0);
    EXPECT_EQ(state["elements"]["field"]["text"], "pick this word");
  }
}

TEST(NeverLost, ContentsThatKeepChangingWhileReadAreNeverReplaced) {
  // Another application copies after each read of the library's snapshot.
  Json fixture = copyAndPasteDesktop(richItems());
  Json scheduled = Json::array();
  // Twelve copies, one after each read of the snapshot, so every attempt to save sees the contents
  // change underneath it.
  for (int reads = 1; reads <= 12; ++reads) {
    scheduled.push_back({{"afterReads", reads}, {"items", {plainItem("copy " + std::to_string(reads))}}});
  }
  fixture["pasteboard"]["scheduled"] = scheduled;
  for (const ReplacingExport& e : kReplacingExports) {
    SCOPED_TRACE(e.name);
    load(fixture);
    EXPECT_FALSE(e.call());
    Json state = dump();
    EXPECT_EQ(state["keystrokeCount"], 0);
    // Only the other application wrote: one change per read, nothing else.
    const std::string last = state["pasteboard"]["items"][0][0]["text"];
    // The copies are numbered by read, so the count's rise above 41 equals the last copy's number
    // only if no export wrote too; substr(5) drops "copy ".
    EXPECT_EQ(state["pasteboard"]["changeCount"].get<int64_t>() - 41, std::stoi(last.substr(5)));
  }
  load(fixture);
  // A save on its own gives up as well.
  EXPECT_FALSE(kr_pasteboard_save());
}

TEST(NeverLost, ASnapshotIsOfOnePasteboard) {
  // The user's two-type contents are replaced by another application's
  // two-type contents between the reads of the first and the second type:
  // the snapshot is read again, and holds the new contents whole.
  Json fixture = copyAndPasteDesktop(Json::array({Json::array(
      {{{"type", "public.utf8-plain-text"}, {"text", "old"}}, {{"type", "public.html"}, {"text", "<b>old</b>"}}})}));
  const Json fresh = Json::array({Json::array(
      {{{"type", "public.utf8-plain-text"}, {"text", "new"}}, {{"type", "public.html"}, {"text", "<b>new</b>"}}})});
  // The fresh contents arrive after the first read, between the two types of the old item.
  fixture["pasteboard"]["scheduled"] = {{{"afterReads", 1}, {"items", fresh}}};
  load(fixture);
  ASSERT_TRUE(kr_pasteboard_save());
  ASSERT_TRUE(krsim_set_pasteboard(Json::array({plainItem("host")}).dump().c_str()));
  ASSERT_TRUE(kr_pasteboard_restore(kr_pasteboard_mark()));
  EXPECT_EQ(pasteboardItems(), fresh);
}

TEST(NeverLost, APendingPasteIsPartOfBefore) {
  // begin("A") holds the user's contents; a paste of "B" in between gives
  // those back, not the transient "A".
  load(pasteDesktop(richItems()));
  const int32_t count = kr_paste_text_begin("A");
  ASSERT_NE(count, 0);
  ASSERT_TRUE(kr_paste_text("B"));
  // Both pastes land in order, and kr_paste_text restores the user's contents held by begin rather
  // than the transient "A".
  EXPECT_EQ(element("field")["text"], "Hi AB");
  EXPECT_EQ(pasteboardItems(), richItemsWithData());
  // Already given back: the restore has nothing left to do.
  EXPECT_FALSE(kr_pasteboard_restore(count));
  EXPECT_EQ(pasteboardItems(), richItemsWithData());

  // The same with a copy of the selection in between.
  load(copyAndPasteDesktop(richItems()));
  const int32_t pending = kr_paste_text_begin("A");
  ASSERT_NE(pending, 0);
  Buffer buffer(64);
  // The copy first gives the pending paste's snapshot back, then copies "this" and restores the
  // user's contents. The later restore finds nothing held.
  ASSERT_TRUE(kr_copy_selection_text(buffer.data(), buffer.capacity()));
  EXPECT_EQ(buffer.text(), "this");
  EXPECT_EQ(pasteboardItems(), richItemsWithData());
  EXPECT_FALSE(kr_pasteboard_restore(pending));
  EXPECT_EQ(pasteboardItems(), richItemsWithData());
}

// The application does not copy, so the copy fails and leaves the pending paste, count unchanged,
// for its restore to finish.
TEST(NeverLost, ACopyThatCopiesNothingLeavesThePendingPasteToItsRestore) {
  Json fixture = copyAndPasteDesktop(richItems());
  fixture["applications"][0]["copies"] = false;
  load(fixture);
  const int32_t pending = kr_paste_text_begin("A");
  ASSERT_NE(pending, 0);
  Buffer buffer(64);
  EXPECT_FALSE(kr_copy_selection_text(buffer.data(), buffer.capacity()));
  EXPECT_EQ(kr_pasteboard_change_count(), pending);
  EXPECT_TRUE(kr_pasteboard_restore(pending));
  EXPECT_EQ(pasteboardItems(), richItemsWithData());
}

TEST(WritesThatFail, ARestoreFallsBackToThePlainTextAndReportsNothingWritten) {
  // Rich contents: the items are refused, their plain text comes back.
  Json fixture = pasteDesktop(richItems());
  // Item writes refused, so restore falls back to writing the plain text as a bare string and
  // reports success.
  fixture["pasteboard"]["refuseItemWrites"] = true;
  load(fixture);
  ASSERT_TRUE(kr_pasteboard_save());
  EXPECT_TRUE(kr_pasteboard_restore(kr_pasteboard_mark()));
  EXPECT_EQ(pasteboardItems(), Json::array({plainItem("user text")}));

  // An image alone: nothing can be written back.
  Json image = pasteDesktop(Json::array({Json::array({{{"type", "public.png"}, {"hex", "89504e47"}}})}));
  image["pasteboard"]["refuseItemWrites"] = true;
  load(image);
  ASSERT_TRUE(kr_pasteboard_save());
  EXPECT_FALSE(kr_pasteboard_restore(kr_pasteboard_mark()));

  // Neither items nor strings: nothing either.
  fixture["pasteboard"]["refuseStringWrites"] = true;
  load(fixture);
  ASSERT_TRUE(kr_pasteboard_save());
  EXPECT_FALSE(kr_pasteboard_restore(kr_pasteboard_mark()));
}

TEST(WritesThatFail, TextThatCannotBePutOnThePasteboardIsNotPasted) {
  // With both kinds of write refused the text cannot reach the pasteboard. Begin returns 0, no
  // snapshot is held, and kr_paste_text fails without a keystroke.
  Json fixture = pasteDesktop(Json::array({plainItem("mine")}));
  fixture["pasteboard"]["refuseItemWrites"] = true;
  fixture["pasteboard"]["refuseStringWrites"] = true;
  load(fixture);
  EXPECT_EQ(kr_paste_text_begin("lost"), 0);
  EXPECT_FALSE(kr_pasteboard_restore(kr_pasteboard_change_count()));
  EXPECT_FALSE(kr_paste_text("lost"));
  Json state = dump();
  EXPECT_EQ(state["keystrokeCount"], 0);
  EXPECT_EQ(state["elements"]["field"]["text"], "Hi ");
}

// ---- State that belongs to one desktop --------------------------------------------------------

TEST(NewDesktop, ForgetsTheHeldSnapshotAndTheSwitchedProcesses) {
  // A paste begun on one desktop: its snapshot is never restored onto the
  // next one, even at the same change count.
  load(pasteDesktop(richItems()));
  const int32_t count = kr_paste_text_begin("A");
  // Begin's write moved the count from 41 by two, to 43.
  ASSERT_EQ(count, 43);
  Json next = pasteDesktop(Json::array({plainItem("other desktop")}));
  // The next desktop starts at the same count as the held snapshot, so only forgetting that
  // snapshot on load can make restore refuse.
  next["pasteboard"]["changeCount"] = 43;
  load(next);
  EXPECT_FALSE(kr_pasteboard_restore(count));
  EXPECT_EQ(pasteboardItems(), Json::array({plainItem("other desktop")}));

  // The accessibility switch is tried again on the first preview of a process.
  Buffer out(4096);
  load(pasteDesktop(Json::array()));
  // The first preview of a process carries "enabled" and the second does not; loading a new
  // desktop resets this.
  kr_copy_caret_preview_json(out.data(), out.capacity());
  EXPECT_TRUE(Json::parse(out.text()).contains("enabled"));
  kr_copy_caret_preview_json(out.data(), out.capacity());
  EXPECT_FALSE(Json::parse(out.text()).contains("enabled"));
  load(pasteDesktop(Json::array()));
  kr_copy_caret_preview_json(out.data(), out.capacity());
  EXPECT_TRUE(Json::parse(out.text()).contains("enabled"));

  // Permission prompts are counted per desktop.
  krsim_set_trusted(false);
  // This prompt is counted on the current desktop only; the following load starts the count at
  // zero.
  kr_ax_request();
  EXPECT_EQ(dump()["trustPrompts"], 1);
  load(pasteDesktop(Json::array()));
  EXPECT_EQ(dump()["trustPrompts"], 0);
}

}  // namespace
