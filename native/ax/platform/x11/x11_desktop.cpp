#include "platform/x11/x11_desktop.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <thread>

#include "platform/x11/atspi_access.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_event_tap.h"
#include "platform/x11/x11_keyboard.h"
#include "platform/x11/x11_workspace.h"

namespace korvi::ax::x11 {

namespace {

// The library passes the keyboard type back unchanged; an ANSI keyboard.
constexpr uint32_t kKeyboardType = 40;

bool hasExtension(xcb_connection_t* c, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* reply = xcb_get_extension_data(c, extension);
  return reply && reply->present;
}

class X11Desktop final : public Platform {
 public:
  bool open() {
    if (const char* display = std::getenv("DISPLAY"); !display || !*display) return false;
    query_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(query_)) return false;
    if (!hasExtension(query_, &xcb_test_id) || !hasExtension(query_, &xcb_xfixes_id) ||
        !hasExtension(query_, &xcb_input_id)) {
      return false;
    }
    xcb_input_xi_query_version_reply_t* version =
        xcb_input_xi_query_version_reply(query_, xcb_input_xi_query_version(query_, 2, 2), nullptr);
    const bool xi22 =
        version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
    free(version);
    if (!xi22) return false;
    keyboard_ = std::make_unique<XKeyboard>(query_);
    clipboard_ = XClipboard::open(query_, [this](const xcb_generic_event_t* e) { keyboard_->noteEvent(e); });
    if (!clipboard_) return false;
    workspace_ = std::make_unique<XWorkspace>(query_, [this]() -> std::optional<int32_t> {
      return access_ ? access_->activeApplicationPid() : std::nullopt;
    });
    access_ = AtspiAccess::open(WorkspaceHooks{[this] { return workspace_->frontmostPid(); },
                                               [this](int32_t pid) { return workspace_->activate(pid); }});
    return access_ != nullptr;
  }

  // Trust: no permission model exists on X11; the desktop is usable when the
  // display and the accessibility bus both answer, which open() checked.
  bool isProcessTrusted() override { return xcb_connection_has_error(query_) == 0; }
  bool requestTrust(bool prompt) override {
    if (prompt) access_->requestEnabled();
    return isProcessTrusted();
  }

  Element systemWideElement() override { return access_->systemWideElement(); }
  Element applicationElement(int32_t pid) override { return access_->applicationElement(pid); }
  AxError setMessagingTimeout(const Element& element, float seconds) override {
    return access_->setMessagingTimeout(element, seconds);
  }
  std::optional<int32_t> elementPid(const Element& element) override { return access_->elementPid(element); }
  AttributeResult copyAttribute(const Element& element, std::string_view name) override {
    return access_->copyAttribute(element, name);
  }
  AttributeResult copyParameterizedAttribute(const Element& element, std::string_view name,
                                             const Value& parameter) override {
    return access_->copyParameterizedAttribute(element, name, parameter);
  }
  AxError setAttribute(const Element& element, std::string_view name, const Value& value) override {
    return access_->setAttribute(element, name, value);
  }

  // AT-SPI colours are device RGB: sRGB as it is, grey replicated.
  std::optional<std::vector<double>> colorInSRGB(const Color& color) override {
    if (color.space == "sRGB" && color.components.size() >= 3) {
      return std::vector<double>{color.components[0], color.components[1], color.components[2],
                                 color.components.size() > 3 ? color.components[3] : 1.0};
    }
    if (color.space == "gray" && !color.components.empty()) {
      const double g = color.components[0];
      return std::vector<double>{g, g, g, color.components.size() > 1 ? color.components[1] : 1.0};
    }
    return std::nullopt;
  }

  std::optional<KeyboardEvent> createKeyboardEvent(EventSourceState source, uint16_t keyCode, bool keyDown) override {
    // The same test as xKeyCodeFor's, without its keymap round trip.
    if (evdevCodeOf(keyCode) < 0) return std::nullopt;
    return KeyboardEvent{source, keyCode, keyDown, 0};
  }
  void postKeyboardEvent(EventTapLocation, const KeyboardEvent& event) override { keyboard_->post(event); }

  std::shared_ptr<EventTap> createEventTap(uint64_t eventMask, TapCallback callback) override {
    return createTap(eventMask, std::move(callback), *keyboard_);
  }
  bool setEventTapKeyInterest(const std::shared_ptr<EventTap>& tap, const std::vector<uint16_t>& keyCodes) override {
    return setTapKeyInterest(tap, keyCodes);
  }
  bool addEventTapToRunLoop(const std::shared_ptr<EventTap>& tap, const std::shared_ptr<RunLoop>& loop) override {
    return addTapToRunLoop(tap, loop);
  }
  void removeEventTapFromRunLoop(const std::shared_ptr<EventTap>& tap, const std::shared_ptr<RunLoop>& loop) override {
    removeTapFromRunLoop(tap, loop);
  }
  void setEventTapEnabled(const std::shared_ptr<EventTap>& tap, bool enabled) override { setTapEnabled(tap, enabled); }
  void invalidateEventTap(const std::shared_ptr<EventTap>& tap) override { invalidateTap(tap); }
  std::shared_ptr<RunLoop> currentRunLoop() override { return currentLoop(); }
  void runCurrentRunLoop() override { runCurrentLoop(); }
  void stopRunLoop(const std::shared_ptr<RunLoop>& loop) override { stopLoop(loop); }
  void wakeUpRunLoop(const std::shared_ptr<RunLoop>& loop) override { wakeUpLoop(loop); }
  // Answers from the window system and the bus are live; nothing waits for
  // the host's own loop.
  bool mainRunLoopIsRunning() override { return true; }
  bool isMainThread() override { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

  std::shared_ptr<const KeyboardLayout> currentKeyboardLayout() override {
    clipboard_->changeCount();  // reads pending keymap notifications
    return keyboard_->currentLayout();
  }
  uint32_t keyboardType() override { return kKeyboardType; }
  std::optional<std::u16string> translateKey(const KeyboardLayout& layout, uint16_t keyCode, KeyAction action,
                                             uint32_t modifierKeyState, uint32_t, uint32_t& deadKeyState,
                                             size_t maxLength) override {
    return keyboard_->translate(layout, keyCode, action, modifierKeyState, deadKeyState, maxLength);
  }

  int64_t pasteboardChangeCount() override { return clipboard_->changeCount(); }
  size_t pasteboardItemCount() override { return clipboard_->hasOwner() ? 1 : 0; }
  std::vector<std::string> pasteboardItemTypes(size_t item) override {
    return item == 0 ? clipboard_->types() : std::vector<std::string>{};
  }
  std::optional<std::string> pasteboardItemData(size_t item, std::string_view type) override {
    if (item != 0) return std::nullopt;
    return clipboard_->data(type);
  }
  std::optional<std::string> pasteboardString() override { return clipboard_->text(); }
  int64_t clearPasteboard() override { return clipboard_->clear(); }
  bool writePasteboardItems(const std::vector<PasteboardItem>& items) override { return clipboard_->write(items); }
  bool setPasteboardString(std::string_view text) override { return clipboard_->writeText(text); }

  std::optional<RunningApplication> frontmostApplication() override { return workspace_->frontmost(); }
  std::optional<RunningApplication> runningApplication(int32_t pid) override { return workspace_->application(pid); }
  std::vector<RunningApplication> runningApplications(std::string_view bundleId) override {
    return workspace_->applications(bundleId);
  }
  bool activateApplication(int32_t pid) override { return workspace_->activate(pid); }
  std::vector<WindowInfo> windowList(uint32_t options) override { return workspace_->windows(options); }

  void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  xcb_connection_t* query_ = nullptr;
  std::unique_ptr<XKeyboard> keyboard_;
  std::unique_ptr<XClipboard> clipboard_;
  std::unique_ptr<XWorkspace> workspace_;
  std::unique_ptr<AtspiAccess> access_;
};

}  // namespace

Platform* openDesktop() {
  // Never destroyed, opened or not: worker and owner threads serve until the
  // process ends (the clipboard's contents live here).
  static X11Desktop* desktop = new X11Desktop();
  static const bool opened = desktop->open();
  return opened ? desktop : nullptr;
}

}  // namespace korvi::ax::x11
