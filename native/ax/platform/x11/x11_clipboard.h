#pragma once
// The X11 CLIPBOARD as the library's pasteboard. X11 has one item whose
// types are the owner's targets. What the library writes or restores is
// served by an owner thread with its own connection for as long as the
// library owns the selection (TARGETS, TIMESTAMP and every type, large data
// by INCR). Reads convert the selection on the query connection (INCR
// included), or are answered from memory while the library is the owner.
// The change count grows with every XFixes selection-owner event.
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace korvi::ax::x11 {

class XClipboard {
 public:
  // query: the backend's query connection (not owned); otherEvents sees every
  // event of that connection the clipboard does not use. Null when XFIXES is
  // missing or the owner thread cannot connect.
  static std::unique_ptr<XClipboard> open(xcb_connection_t* query,
                                          std::function<void(const xcb_generic_event_t*)> otherEvents);
  ~XClipboard();

  int64_t changeCount();
  bool hasOwner();
  std::vector<std::string> types();
  std::optional<std::string> data(std::string_view type);
  std::optional<std::string> text();
  int64_t clear();
  bool write(const std::vector<PasteboardItem>& items);
  bool writeText(std::string_view text);

  struct Impl;

 private:
  explicit XClipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvi::ax::x11
