#include "platform/x11/x11_workspace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace korvi::ax::x11 {

namespace {

constexpr auto kActivationWaitMs = 200;

template <class T>
struct Reply {
  T* p;
  explicit Reply(T* q) : p(q) {}
  ~Reply() { free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

bool processExists(int32_t pid) {
  struct stat st {};
  return pid > 0 && ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

std::optional<std::string> processName(int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(in, name) || name.empty()) return std::nullopt;
  return name;
}

}  // namespace

XWorkspace::XWorkspace(xcb_connection_t* connection, std::function<std::optional<int32_t>()> lastResort)
    : connection_(connection), lastResort_(std::move(lastResort)) {
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  const std::pair<xcb_atom_t*, const char*> wanted[] = {
      {&atoms_.clientList, "_NET_CLIENT_LIST"},
      {&atoms_.clientListStacking, "_NET_CLIENT_LIST_STACKING"},
      {&atoms_.wmPid, "_NET_WM_PID"},
      {&atoms_.activeWindow, "_NET_ACTIVE_WINDOW"},
      {&atoms_.gtkApplicationId, "_GTK_APPLICATION_ID"},
      {&atoms_.utf8String, "UTF8_STRING"},
      {&atoms_.wmState, "_NET_WM_STATE"},
      {&atoms_.wmStateHidden, "_NET_WM_STATE_HIDDEN"},
      {&atoms_.wmWindowType, "_NET_WM_WINDOW_TYPE"},
      {&atoms_.windowTypeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
      {&atoms_.windowTypeDock, "_NET_WM_WINDOW_TYPE_DOCK"},
      {&atoms_.wmName, "_NET_WM_NAME"},
  };
  // All requests first, then the replies: one round trip.
  xcb_intern_atom_cookie_t cookies[std::size(wanted)];
  for (size_t i = 0; i < std::size(wanted); ++i) {
    const char* name = wanted[i].second;
    cookies[i] = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
  }
  for (size_t i = 0; i < std::size(wanted); ++i) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookies[i], nullptr));
    *wanted[i].first = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
}

std::vector<xcb_window_t> XWorkspace::clientList(bool stacking) {
  const xcb_atom_t property = stacking ? atoms_.clientListStacking : atoms_.clientList;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, property, XCB_ATOM_WINDOW, 0, 4096), nullptr));
  if (!reply || reply->format != 32) return {};
  auto* windows = static_cast<xcb_window_t*>(xcb_get_property_value(reply.p));
  return {windows, windows + xcb_get_property_value_length(reply.p) / 4};
}

std::optional<int32_t> XWorkspace::windowPid(xcb_window_t window) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, atoms_.wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.p) < 4) return std::nullopt;
  const auto pid = static_cast<int32_t>(*static_cast<uint32_t*>(xcb_get_property_value(reply.p)));
  if (pid <= 0) return std::nullopt;
  return pid;
}

std::optional<std::string> XWorkspace::stringProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1024), nullptr));
  if (!reply || reply->format != 8) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.p)),
                     static_cast<size_t>(xcb_get_property_value_length(reply.p)));
}

// WM_CLASS's class part (the second string).
std::optional<std::string> XWorkspace::wmClass(xcb_window_t window) {
  auto both = stringProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  if (!both) return std::nullopt;
  const size_t split = both->find('\0');
  if (split == std::string::npos) return both->empty() ? std::nullopt : both;
  std::string cls = both->substr(split + 1);
  if (const size_t end = cls.find('\0'); end != std::string::npos) cls.resize(end);
  if (cls.empty()) cls = both->substr(0, split);
  return cls.empty() ? std::nullopt : std::optional<std::string>(cls);
}

// The client window that carries the properties: the window itself or, below
// a window manager's frame, the first child that has _NET_WM_PID.
xcb_window_t XWorkspace::clientOf(xcb_window_t window) {
  if (window == XCB_NONE || window == root_) return XCB_NONE;
  if (windowPid(window)) return window;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
  if (!tree) return XCB_NONE;
  xcb_window_t* children = xcb_query_tree_children(tree.p);
  for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i) {
    if (windowPid(children[i])) return children[i];
  }
  return XCB_NONE;
}

xcb_window_t XWorkspace::windowOfPid(int32_t pid) {
  auto list = clientList(true);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (windowPid(*it) == pid) return *it;
  }
  // No window manager: the top-level windows themselves.
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!tree) return XCB_NONE;
  xcb_window_t* children = xcb_query_tree_children(tree.p);
  for (int i = xcb_query_tree_children_length(tree.p) - 1; i >= 0; --i) {
    xcb_window_t client = clientOf(children[i]);
    if (client == XCB_NONE || windowPid(client) != pid) continue;
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) return client;
  }
  return XCB_NONE;
}

std::optional<int32_t> XWorkspace::frontmostPid() {
  Reply<xcb_get_property_reply_t> active(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, atoms_.activeWindow, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (active && active->format == 32 && xcb_get_property_value_length(active.p) >= 4) {
    const xcb_window_t window = *static_cast<xcb_window_t*>(xcb_get_property_value(active.p));
    if (auto pid = windowPid(window)) return pid;
  }
  // No window manager: the window with the input focus.
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  if (focus && focus->focus != XCB_NONE && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT) {
    xcb_window_t window = focus->focus;
    for (int depth = 0; depth < 32 && window != XCB_NONE && window != root_; ++depth) {
      if (auto pid = windowPid(window)) return pid;
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
      if (!tree) break;
      window = tree->parent;
    }
  }
  return lastResort_ ? lastResort_() : std::nullopt;
}

std::optional<RunningApplication> XWorkspace::application(int32_t pid) {
  if (!processExists(pid)) return std::nullopt;
  RunningApplication app;
  app.pid = pid;
  const xcb_window_t window = windowOfPid(pid);
  if (window != XCB_NONE) {
    app.bundleId = stringProperty(window, atoms_.gtkApplicationId, atoms_.utf8String);
    const auto cls = wmClass(window);
    if (!app.bundleId) app.bundleId = cls;
    app.name = cls;
    app.policy = ActivationPolicy::regular;
  } else {
    app.policy = ActivationPolicy::accessory;
  }
  if (!app.name) app.name = processName(pid);
  return app;
}

std::optional<RunningApplication> XWorkspace::frontmost() {
  auto pid = frontmostPid();
  if (!pid) return std::nullopt;
  return application(*pid);
}

std::vector<RunningApplication> XWorkspace::applications(std::string_view bundleId) {
  std::vector<RunningApplication> out;
  auto consider = [&](xcb_window_t window) {
    auto pid = windowPid(window);
    if (!pid) return;
    for (const auto& a : out) {
      if (a.pid == *pid) return;
    }
    auto app = application(*pid);
    if (app && app->bundleId == bundleId) out.push_back(*app);
  };
  auto list = clientList(false);
  if (list.empty()) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (tree) {
      xcb_window_t* children = xcb_query_tree_children(tree.p);
      for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i) {
        if (xcb_window_t client = clientOf(children[i])) list.push_back(client);
      }
    }
  }
  for (xcb_window_t w : list) consider(w);
  return out;
}

bool XWorkspace::activate(int32_t pid) {
  const xcb_window_t window = windowOfPid(pid);
  if (window == XCB_NONE) return false;
  if (!clientList(false).empty()) {
    // Ask the window manager (source 2: a pager-like tool acting for the user).
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atoms_.activeWindow;
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    for (int waited = 0; waited < kActivationWaitMs; waited += 5) {
      if (frontmostPid() == pid) return true;
      ::usleep(5000);
    }
    return frontmostPid() == pid;
  }
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return focus && focus->focus == window;
}

std::vector<WindowInfo> XWorkspace::windows(uint32_t options) {
  std::vector<WindowInfo> out;
  auto list = clientList(true);
  const xcb_atom_t state = atoms_.wmState;
  const xcb_atom_t hidden = atoms_.wmStateHidden;
  const xcb_atom_t windowType = atoms_.wmWindowType;
  const xcb_atom_t desktopType = atoms_.windowTypeDesktop;
  const xcb_atom_t dockType = atoms_.windowTypeDock;
  const xcb_atom_t utf8 = atoms_.utf8String;
  const xcb_atom_t netName = atoms_.wmName;
  auto hasAtom = [&](xcb_window_t w, xcb_atom_t property, xcb_atom_t value) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, w, property, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!reply || reply->format != 32) return false;
    auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply.p));
    for (int i = 0; i < xcb_get_property_value_length(reply.p) / 4; ++i) {
      if (atoms[i] == value) return true;
    }
    return false;
  };
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const xcb_window_t w = *it;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, w), nullptr));
    const bool onScreen = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hasAtom(w, state, hidden);
    if ((options & kWindowListOnScreenOnly) && !onScreen) continue;
    const bool desktopElement = hasAtom(w, windowType, desktopType) || hasAtom(w, windowType, dockType);
    if ((options & kWindowListExcludeDesktopElements) && desktopElement) continue;
    WindowInfo info;
    info.layer = desktopElement ? -1 : 0;
    info.ownerPid = windowPid(w).value_or(0);
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, w), nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, w, root_, 0, 0), nullptr));
    if (geometry && origin) info.bounds = Rect{double(origin->dst_x), double(origin->dst_y), double(geometry->width), double(geometry->height)};
    // The fallbacks cost a round trip and a /proc read: only when needed.
    auto title = stringProperty(w, netName, utf8);
    if (!title) title = stringProperty(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    info.title = title.value_or("");
    if (info.ownerPid > 0) {
      auto owner = wmClass(w);
      if (!owner) owner = processName(info.ownerPid);
      info.ownerName = owner.value_or("");
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace korvi::ax::x11
