#pragma once
// The pasteboard snapshot and the library's own pasteboard writes.
//
// The library's pasteboard state (the snapshot held for a later restore and
// the change count at which the pasteboard holds the library's own contents)
// sits behind one lock. Every export that uses or may replace the pasteboard
// contents holds it for its whole run, so such exports called from several
// threads run one after the other.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace korvi::ax {

inline constexpr int64_t kSnapshotLimitBytes = 64 * 1024 * 1024;
inline constexpr std::string_view kTransientType = "org.nspasteboard.TransientType";

struct PasteboardSnapshot {
  std::vector<PasteboardItem> items;  // every item and type with data, in order
  int64_t changeCount = 0;            // the count the contents were read at
};

// Every item of the general pasteboard, read whole at one change count: when
// the count moves while the items are read, they are read again (a few
// times). None when the contents stay over 64 MiB of data or keep changing.
std::optional<PasteboardSnapshot> takeSnapshot();

// What the user had before the library replaces the pasteboard's contents.
struct UserContents {
  PasteboardSnapshot snapshot;
  bool pendingPaste = false;  // the held snapshot of a paste that waits for its restore
};

// Holds the library's pasteboard state for one export.
std::unique_lock<std::mutex> lockPasteboardState();
// With the lock held: the held snapshot while the pasteboard still holds the
// library's own contents at their recorded count (the user's contents are
// the ones from before that paste), else a snapshot taken now. None when no
// snapshot can be taken: the contents could not be put back, so the caller
// must not replace them.
std::optional<UserContents> readUserContents();
// With the lock held: clears the pasteboard and writes the user's items back
// (only their plain text when the pasteboard refuses the items). False when
// nothing could be written although there was something to write. A pending
// paste's snapshot given back this way is no longer held.
bool giveBackUserContents(const UserContents& contents);
// Forgets the held snapshot and the library's count (a new desktop).
void forgetPasteboardState();

// After a clear: one item with the text and the transient marker, or the bare
// text when the pasteboard refuses the item. False when neither was written.
bool krWriteTransientString(std::string_view text);
// Command + the key, down then up, at the HID tap.
bool krPostCommandKey(uint16_t keyCode);

}  // namespace korvi::ax
