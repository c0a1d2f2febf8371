#pragma once
// Running applications and windows of an X11 session from EWMH
// (_NET_ACTIVE_WINDOW, _NET_WM_PID, _NET_CLIENT_LIST_STACKING) and /proc,
// with fallbacks for a session without a window manager.
#include <xcb/xcb.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvi::ax::x11 {

class XWorkspace {
 public:
  // connection: the backend's query connection (not owned). lastResort
  // names the frontmost pid when the window system cannot (the active window
  // on the accessibility bus).
  XWorkspace(xcb_connection_t* connection, std::function<std::optional<int32_t>()> lastResort);

  std::optional<int32_t> frontmostPid();
  std::optional<RunningApplication> frontmost();
  std::optional<RunningApplication> application(int32_t pid);
  std::vector<RunningApplication> applications(std::string_view bundleId);
  bool activate(int32_t pid);
  std::vector<WindowInfo> windows(uint32_t options);

 private:
  // The atoms the queries name, interned once: an atom lives as long as the server.
  struct Atoms {
    xcb_atom_t clientList = XCB_ATOM_NONE;
    xcb_atom_t clientListStacking = XCB_ATOM_NONE;
    xcb_atom_t wmPid = XCB_ATOM_NONE;
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
    xcb_atom_t gtkApplicationId = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t wmStateHidden = XCB_ATOM_NONE;
    xcb_atom_t wmWindowType = XCB_ATOM_NONE;
    xcb_atom_t windowTypeDesktop = XCB_ATOM_NONE;
    xcb_atom_t windowTypeDock = XCB_ATOM_NONE;
    xcb_atom_t wmName = XCB_ATOM_NONE;
  };

  std::vector<xcb_window_t> clientList(bool stacking);
  std::optional<int32_t> windowPid(xcb_window_t window);
  std::optional<std::string> wmClass(xcb_window_t window);
  std::optional<std::string> stringProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
  xcb_window_t clientOf(xcb_window_t window);
  xcb_window_t windowOfPid(int32_t pid);

  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::function<std::optional<int32_t>()> lastResort_;
  Atoms atoms_;
};

}  // namespace korvi::ax::x11
