// Keystrokes (paste, Delete presses), the pasteboard snapshot with its
// restore, and the two paste sequences.
#include "pasteboard/pasteboard.h"

#include "export_frame/export_frame.h"
#include "text/text.h"
#include "korvi_ax.h"

namespace korvi::ax {

namespace {

constexpr uint16_t kKeyV = 9;
constexpr uint16_t kKeyDelete = 51;
constexpr int32_t kMaxBackspaces = 2000;
constexpr auto kPasteKeyHold = std::chrono::milliseconds(80);
constexpr auto kPasteSettle = std::chrono::milliseconds(220);
constexpr int kSnapshotAttempts = 3;

// The snapshot held between kr_pasteboard_save and kr_pasteboard_restore, and
// the change count at which the pasteboard holds the library's own contents
// (-1: none), under one lock.
struct SavedPasteboard {
  std::mutex lock;
  std::optional<std::vector<PasteboardItem>> items;
  int64_t transientChangeCount = -1;
};

SavedPasteboard& saved() {
  static SavedPasteboard* state = new SavedPasteboard();  // never destroyed: exports may run during exit
  return *state;
}

int32_t low32(int64_t count) { return static_cast<int32_t>(static_cast<uint32_t>(count)); }

std::optional<std::string_view> plainTextOf(const std::vector<PasteboardItem>& items) {
  for (const PasteboardItem& item : items) {
    for (const PasteboardEntry& entry : item.entries) {
      if (entry.type == kPlainTextType) return entry.data;
    }
  }
  return std::nullopt;
}

// After a clear: the items that hold data, in one write; when the pasteboard
// refuses them, their plain text alone. Whether something was written (true
// when there was nothing to write).
bool writeBack(const std::vector<PasteboardItem>& items) {
  Platform& p = platform();
  std::vector<PasteboardItem> withData;
  for (const PasteboardItem& item : items) {
    if (!item.entries.empty()) withData.push_back(item);
  }
  if (withData.empty()) return true;
  if (p.writePasteboardItems(withData)) return true;
  const auto text = plainTextOf(withData);
  return text && p.setPasteboardString(*text);
}

// Caller holds the lock.
bool savePasteboard() {
  Platform& p = platform();
  SavedPasteboard& s = saved();
  // The pasteboard still holds the library's own contents: the held snapshot
  // is the user's, keep it.
  if (s.items && p.pasteboardChangeCount() == s.transientChangeCount) return true;
  std::optional<PasteboardSnapshot> snapshot = takeSnapshot();
  s.transientChangeCount = -1;
  if (!snapshot) {
    s.items.reset();
    return false;
  }
  s.items = std::move(snapshot->items);
  return true;
}

// Caller holds the lock.
bool restorePasteboard(int32_t changeCount) {
  Platform& p = platform();
  SavedPasteboard& s = saved();
  if (!s.items || changeCount != low32(s.transientChangeCount)) return false;
  std::vector<PasteboardItem> items = std::move(*s.items);
  s.items.reset();
  const int64_t expected = s.transientChangeCount;
  s.transientChangeCount = -1;
  // Somebody changed the pasteboard since: their contents stay.
  if (p.pasteboardChangeCount() != expected) return false;
  p.clearPasteboard();
  return writeBack(items);
}

}  // namespace

std::optional<PasteboardSnapshot> takeSnapshot() {
  Platform& p = platform();
  for (int attempt = 0; attempt < kSnapshotAttempts; ++attempt) {
    PasteboardSnapshot snapshot;
    snapshot.changeCount = p.pasteboardChangeCount();
    int64_t total = 0;
    bool overLimit = false;
    const size_t count = p.pasteboardItemCount();
    for (size_t i = 0; i < count && !overLimit; ++i) {
      PasteboardItem item;
      for (const std::string& type : p.pasteboardItemTypes(i)) {
        std::optional<std::string> data = p.pasteboardItemData(i, type);
        if (!data) continue;
        total += static_cast<int64_t>(data->size());
        if (total > kSnapshotLimitBytes) {
          overLimit = true;
          break;
        }
        item.entries.push_back(PasteboardEntry{type, std::move(*data)});
      }
      snapshot.items.push_back(std::move(item));
    }
    // Another application changed the contents meanwhile: what was read may
    // mix two of them (and the limit may not hold for either).
    if (p.pasteboardChangeCount() != snapshot.changeCount) continue;
    if (overLimit) return std::nullopt;
    return snapshot;
  }
  return std::nullopt;
}

std::unique_lock<std::mutex> lockPasteboardState() { return std::unique_lock(saved().lock); }

std::optional<UserContents> readUserContents() {
  SavedPasteboard& s = saved();
  const int64_t now = platform().pasteboardChangeCount();
  if (s.items && now == s.transientChangeCount) return UserContents{PasteboardSnapshot{*s.items, now}, true};
  std::optional<PasteboardSnapshot> snapshot = takeSnapshot();
  if (!snapshot) return std::nullopt;
  return UserContents{std::move(*snapshot), false};
}

bool giveBackUserContents(const UserContents& contents) {
  if (contents.pendingPaste) {
    // Replaced: the pending restore could no longer recognise the library's contents.
    SavedPasteboard& s = saved();
    s.items.reset();
    s.transientChangeCount = -1;
  }
  platform().clearPasteboard();
  return writeBack(contents.snapshot.items);
}

void forgetPasteboardState() {
  SavedPasteboard& s = saved();
  std::lock_guard lock(s.lock);
  s.items.reset();
  s.transientChangeCount = -1;
}

bool krWriteTransientString(std::string_view text) {
  Platform& p = platform();
  PasteboardItem item;
  item.entries.push_back(PasteboardEntry{std::string(kPlainTextType), std::string(text)});
  item.entries.push_back(PasteboardEntry{std::string(kTransientType), std::string()});
  return p.writePasteboardItems({item}) || p.setPasteboardString(text);
}

bool krPostCommandKey(uint16_t keyCode) {
  Platform& p = platform();
  auto down = p.createKeyboardEvent(EventSourceState::privateState, keyCode, true);
  auto up = p.createKeyboardEvent(EventSourceState::privateState, keyCode, false);
  if (!down || !up) return false;
  down->flags = kFlagCommand;
  up->flags = kFlagCommand;
  p.postKeyboardEvent(EventTapLocation::hid, *down);
  p.postKeyboardEvent(EventTapLocation::hid, *up);
  return true;
}

bool lockAndSavePasteboard() {
  auto lock = lockPasteboardState();
  return savePasteboard();
}

bool lockAndRestorePasteboard(int32_t changeCount) {
  auto lock = lockPasteboardState();
  return restorePasteboard(changeCount);
}

int32_t markPasteboard() {
  auto lock = lockPasteboardState();
  const int64_t count = platform().pasteboardChangeCount();
  saved().transientChangeCount = count;
  return low32(count);
}

int32_t beginTextPaste(const char* text) {
  Platform& p = platform();
  if (!p.isProcessTrusted() || text == nullptr) return 0;
  std::u16string decoded = decodeInput(text);
  if (decoded.empty()) return 0;
  auto lock = lockPasteboardState();
  // Contents that cannot be saved whole are never replaced.
  if (!savePasteboard()) return 0;
  SavedPasteboard& s = saved();
  p.clearPasteboard();
  const bool written = krWriteTransientString(toUtf8(decoded));
  const int64_t count = p.pasteboardChangeCount();
  s.transientChangeCount = count;
  if (written && krPostCommandKey(kKeyV)) return low32(count);
  // Nothing to paste, or no keystroke: the user's contents go back at once.
  restorePasteboard(low32(count));
  return 0;
}

bool pasteText(const char* text) {
  Platform& p = platform();
  if (!p.isProcessTrusted() || text == nullptr) return false;
  std::u16string decoded = decodeInput(text);
  if (decoded.empty()) return false;
  auto lock = lockPasteboardState();
  // The user's whole pasteboard comes back afterwards; contents that could
  // not come back are never replaced.
  std::optional<UserContents> before = readUserContents();
  if (!before) return false;
  p.clearPasteboard();
  const bool written = krWriteTransientString(toUtf8(decoded));
  const int64_t ours = p.pasteboardChangeCount();
  auto giveBack = [&] {
    // Only while the pasteboard still holds our text: a copy the user made
    // meanwhile is never overwritten.
    if (p.pasteboardChangeCount() == ours) giveBackUserContents(*before);
  };
  if (!written) {
    giveBack();
    return false;
  }

  auto down = p.createKeyboardEvent(EventSourceState::hidSystem, kKeyV, true);
  auto up = p.createKeyboardEvent(EventSourceState::hidSystem, kKeyV, false);
  if (!down || !up) {
    giveBack();
    return false;
  }
  down->flags = kFlagCommand;
  up->flags = kFlagCommand;
  p.postKeyboardEvent(EventTapLocation::hid, *down);
  p.sleepFor(kPasteKeyHold);
  p.postKeyboardEvent(EventTapLocation::hid, *up);
  p.sleepFor(kPasteSettle);
  giveBack();
  return true;
}

bool postBackspaces(int32_t count) {
  Platform& p = platform();
  if (!p.isProcessTrusted() || count < 1 || count > kMaxBackspaces) return false;
  for (int32_t i = 0; i < count; ++i) {
    auto down = p.createKeyboardEvent(EventSourceState::privateState, kKeyDelete, true);
    auto up = p.createKeyboardEvent(EventSourceState::privateState, kKeyDelete, false);
    if (!down || !up) return false;
    down->flags = 0;
    up->flags = 0;
    p.postKeyboardEvent(EventTapLocation::hid, *down);
    p.postKeyboardEvent(EventTapLocation::hid, *up);
  }
  return true;
}

}  // namespace korvi::ax

using namespace korvi::ax;

extern "C" {

KR_API bool kr_post_paste(void) {
  return guarded(false, [] { return platform().isProcessTrusted() && krPostCommandKey(kKeyV); });
}

KR_API bool kr_post_backspaces(int32_t count) {
  return guarded(false, [&] { return postBackspaces(count); });
}

KR_API bool kr_pasteboard_save(void) {
  return guarded(false, [] { return lockAndSavePasteboard(); });
}

KR_API int32_t kr_pasteboard_mark(void) {
  return guarded(int32_t{0}, [] { return markPasteboard(); });
}

KR_API int32_t kr_pasteboard_change_count(void) {
  return guarded(int32_t{0}, [] { return low32(platform().pasteboardChangeCount()); });
}

KR_API bool kr_pasteboard_restore(int32_t change_count) {
  return guarded(false, [&] { return lockAndRestorePasteboard(change_count); });
}

KR_API int32_t kr_paste_text_begin(const char* text) {
  return guarded(int32_t{0}, [&] { return beginTextPaste(text); });
}

KR_API bool kr_paste_text(const char* text) {
  return guarded(false, [&] { return pasteText(text); });
}

}  // extern "C"
