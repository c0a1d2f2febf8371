#pragma once
// The pasteboard snapshot and the library's own pasteboard writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/platform.h"

namespace korvi::ax {

inline constexpr int64_t kSnapshotLimitBytes = 64 * 1024 * 1024;
inline constexpr std::string_view kTransientType = "org.nspasteboard.TransientType";

struct PasteboardSnapshot {
  std::vector<PasteboardItem> items;  // every item and type with data, in order
  bool overLimit = false;             // more than 64 MiB of data: items is empty
};

// Reads every item of the general pasteboard; stops as soon as the data
// passes the limit.
PasteboardSnapshot takeSnapshot();
// Gives a snapshot back: clears the pasteboard and writes its items; for a
// snapshot over the limit, only the plain text (and nothing at all when
// there was none).
void putBack(const PasteboardSnapshot& snapshot, const std::optional<std::string>& plainText);
// After a clear: one item with the text and the transient marker, or the bare
// text when the pasteboard refuses the item.
void krWriteTransientString(std::string_view text);
// Command + the key, down then up, at the HID tap.
bool krPostCommandKey(uint16_t keyCode);

}  // namespace korvi::ax
