/*
 * Serves and reads the X11 CLIPBOARD selection over two connections. The caller's query connection
 * counts ownership changes through XFixes and converts the selection into the library's own window
 * to read it. It uses INCR when the owner sends in chunks. A second connection, owned here, runs
 * an owner thread. That thread answers SelectionRequest events from the current offers and sends
 * large values in INCR chunks. Writes become commands queued to the owner thread, woken through an
 * eventfd. ownerMutex guards offers, owning, commands and quit; queryMutex serialises reads on the
 * query connection and typesSeen. While the library owns the selection, reads are answered from
 * its own offers without a conversion.
 */
#include "platform/x11/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace korvi::ax::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds each wait for a SelectionNotify or INCR chunk on the query side, and the wait in
// serverTime().
constexpr auto kConversionTimeout = std::chrono::milliseconds(1000);
// Values larger than this go out by INCR in 64 KiB chunks. For example, 300 KiB is sent as four 64
// KiB chunks, then 44 KiB, then an empty chunk.
constexpr size_t kIncrThreshold = 256 * 1024;
constexpr size_t kIncrChunk = 64 * 1024;
// These targets describe the selection rather than carry data. types() hides them, and data() and
// write() refuse them.
constexpr std::string_view kMetaTargets[] = {"TARGETS",        "MULTIPLE",         "TIMESTAMP",  "SAVE_TARGETS",
                                             "DELETE",         "INSERT_PROPERTY",  "INSERT_SELECTION"};

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  free(reply);
  return atom;
}


// A 1x1 input-only child of the root that selects PropertyChange, so PropertyNotify arrives for
// its own properties. The query side needs this for INCR reads, and serverTime() needs it on the
// owner side.
xcb_window_t makeWindow(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, XCB_CW_EVENT_MASK, &mask);
  return window;
}

bool isMeta(std::string_view name) {
  return std::find(std::begin(kMetaTargets), std::end(kMetaTargets), name) != std::end(kMetaTargets);
}

// One type the owner thread serves: the property's type and format are kept
// as the original owner gave them.
struct Offer {
  xcb_atom_t target = XCB_ATOM_NONE;
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 8;
  std::string name;
  // Shared, so an INCR transfer keeps its bytes even after the offers are replaced or cleared.
  std::shared_ptr<const std::string> data;
};

// A transfer is matched by requestor window and property when that property is deleted.
struct Transfer {  // an INCR transfer under way
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  uint8_t format;
  std::shared_ptr<const std::string> data;
  // Bytes of data already sent.
  size_t offset = 0;
};

}  // namespace

struct XClipboard::Impl {
  // Query side.
  xcb_connection_t* query = nullptr;
  xcb_window_t queryWindow = 0;
  std::function<void(const xcb_generic_event_t*)> otherEvents;
  uint8_t fixesEventBase = 0;
  std::mutex queryMutex;  // events of the query connection and reads
  // Raised on every XFixes owner-change notice for CLIPBOARD, including the library's own takes
  // and releases.
  int64_t count = 0;
  xcb_atom_t clipboard = 0, targetsAtom = 0, incr = 0, utf8 = 0, textPlain = 0, stringAtom = XCB_ATOM_STRING,
             textAtom = 0, timestampAtom = 0, readProperty = 0, atomAtom = XCB_ATOM_ATOM;
  // write() reuses a type and format seen on a read, so data written back carries the type it was
  // read with.
  std::map<std::string, std::pair<xcb_atom_t, uint8_t>> typesSeen;  // target -> (type, format) of the last read

  // Owner side (its own connection and thread).
  xcb_connection_t* owner = nullptr;
  xcb_window_t ownerWindow = 0;
  std::thread ownerThread;
  int wake = -1;
  std::mutex ownerMutex;
  std::vector<Offer> offers;  // what the owner serves; empty when it owns nothing
  bool owning = false;
  std::vector<std::function<void()>> commands;
  bool quit = false;
  std::vector<Transfer> transfers;  // owner thread only

  // ---- query connection ---------------------------------------------------------

  void handle(const xcb_generic_event_t* event) {
    // Masking off the high bit also accepts events that arrived through SendEvent.
    const uint8_t type = event->response_type & 0x7F;
    if (type == fixesEventBase + XCB_XFIXES_SELECTION_NOTIFY) {
      auto* e = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
      if (e->selection == clipboard) ++count;
      return;
    }
    if (otherEvents) otherEvents(event);
  }

  // Caller holds queryMutex. A round trip, then every queued event.
  void drain() {
    // The GetInputFocus reply forces a round trip, so every event the server sent before it is
    // already queued when polling starts.
    free(xcb_get_input_focus_reply(query, xcb_get_input_focus(query), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(query)) {
      handle(event);
      free(event);
    }
  }

  // Caller holds queryMutex. The next event the predicate accepts (others are
  // handled as usual), or null after the deadline.
  template <class Pred>
  xcb_generic_event_t* waitFor(Pred accept, Clock::time_point deadline) {
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(query)) {
        // The accepted event goes to the caller, who frees it. Anything else is handled normally,
        // so XFixes notices keep being counted while waiting.
        if (accept(event)) return event;
        handle(event);
        free(event);
      }
      if (xcb_connection_has_error(query)) return nullptr;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Remaining time is rounded down to whole milliseconds, so under 1 ms left counts as
      // expired.
      if (left <= 0) return nullptr;
      pollfd fd{xcb_get_file_descriptor(query), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left));
    }
  }

  xcb_window_t currentOwner() {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(query, xcb_get_selection_owner(query, clipboard), nullptr);
    if (!reply) return XCB_NONE;
    const xcb_window_t window = reply->owner;
    free(reply);
    return window;
  }

  // Reads the whole property (and deletes it); type and format out.
  std::optional<std::string> readProperty_(xcb_atom_t& type, uint8_t& format) {
    // Passing delete=1 removes the property as it is read. In an INCR read, that deletion tells
    // the owner to send the next chunk. The length, in 32-bit units, covers any value.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        query, xcb_get_property(query, 1, queryWindow, readProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
        nullptr);
    if (!reply) return std::nullopt;
    type = reply->type;
    format = reply->format;
    // xcb gives the value's length in bytes.
    std::string bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<size_t>(xcb_get_property_value_length(reply)));
    free(reply);
    return bytes;
  }

  // Converts the selection to the target through the server, INCR included.
  // Caller holds queryMutex.
  std::optional<std::string> convert(xcb_atom_t target, xcb_atom_t& type, uint8_t& format) {
    // Clearing first means the owner's write is always a fresh new value, and leftovers from an
    // earlier read cannot be mistaken for it.
    xcb_delete_property(query, queryWindow, readProperty);
    xcb_convert_selection(query, queryWindow, clipboard, target, readProperty, XCB_CURRENT_TIME);
    xcb_flush(query);
    xcb_generic_event_t* notify = waitFor(
        [&](const xcb_generic_event_t* e) {
          return (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY &&
                 reinterpret_cast<const xcb_selection_notify_event_t*>(e)->requestor == queryWindow;
        },
        Clock::now() + kConversionTimeout);
    if (!notify) return std::nullopt;
    const xcb_atom_t property = reinterpret_cast<xcb_selection_notify_event_t*>(notify)->property;
    free(notify);
    // A None property means the owner refused or could not convert to this target.
    if (property == XCB_ATOM_NONE) return std::nullopt;
    auto first = readProperty_(type, format);
    // An INCR reply's first value only announces the transfer. Reading (and deleting) it is what
    // starts the chunks. type and format end up as those of the final empty chunk.
    if (!first || type != incr) return first;
    // INCR: every new value is the next chunk; an empty one ends it.
    std::string all;
    for (;;) {
      xcb_generic_event_t* event = waitFor(
          [&](const xcb_generic_event_t* e) {
            if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
            auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            return p->window == queryWindow && p->atom == readProperty && p->state == XCB_PROPERTY_NEW_VALUE;
          },
          Clock::now() + kConversionTimeout);
      if (!event) return std::nullopt;
      free(event);
      auto chunk = readProperty_(type, format);
      if (!chunk) return std::nullopt;
      if (chunk->empty()) return all;
      all += *chunk;
    }
  }

  bool weOwn() {
    std::lock_guard lock(ownerMutex);
    // owning alone can be stale. The server is also asked, through a round trip on the query
    // connection made while ownerMutex is held.
    return owning && currentOwner() == ownerWindow;
  }

  // ---- owner thread -------------------------------------------------------------------

  void run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(owner), POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      std::vector<std::function<void()>> work;
      {
        std::lock_guard lock(ownerMutex);
        if (quit) return;
        // Commands run after the lock is released, because take() locks ownerMutex itself.
        work.swap(commands);
      }
      for (auto& w : work) w();
      while (xcb_generic_event_t* event = xcb_poll_for_event(owner)) {
        serve(event);
        free(event);
      }
      xcb_flush(owner);
      if (xcb_connection_has_error(owner)) return;
      ::poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        // Reading the eventfd resets its counter to zero, so the next poll blocks again instead of
        // returning at once.
        [[maybe_unused]] auto r = ::read(wake, &n, sizeof n);
      }
    }
  }

  void post(std::function<void()> work) {
    {
      std::lock_guard lock(ownerMutex);
      commands.push_back(std::move(work));
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wake, &one, sizeof one);
  }

  // A server timestamp: a property change on the owner's window (ICCCM asks
  // owners not to use CurrentTime).
  xcb_timestamp_t serverTime() {
    // Appending zero bytes changes nothing, but makes the server send a PropertyNotify carrying
    // its current time.
    xcb_change_property(owner, XCB_PROP_MODE_APPEND, ownerWindow, readProperty, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(owner);
    const auto deadline = Clock::now() + kConversionTimeout;
    while (Clock::now() < deadline) {
      xcb_generic_event_t* event = xcb_wait_for_event(owner);
      if (!event) break;
      if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
          reinterpret_cast<xcb_property_notify_event_t*>(event)->window == ownerWindow) {
        const xcb_timestamp_t time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        free(event);
        return time;
      }
      // Requests that arrive while waiting are still answered.
      serve(event);
      free(event);
    }
    return XCB_CURRENT_TIME;
  }

  // Owner thread: takes the selection with these offers.
  bool take(std::vector<Offer> newOffers) {
    const xcb_timestamp_t time = serverTime();
    {
      std::lock_guard lock(ownerMutex);
      // Offers are in place before SetSelectionOwner, so a request that arrives right after the
      // change is already served.
      offers = std::move(newOffers);
      owning = true;
    }
    xcb_set_selection_owner(owner, ownerWindow, clipboard, time);
    // SetSelectionOwner has no reply, so ownership is confirmed by asking. The server ignores the
    // request when the timestamp is older than the last ownership change.
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(owner, xcb_get_selection_owner(owner, clipboard), nullptr);
    const bool ok = reply && reply->owner == ownerWindow;
    free(reply);
    if (!ok) {
      std::lock_guard lock(ownerMutex);
      offers.clear();
      owning = false;
    }
    return ok;
  }

  void notify(const xcb_selection_request_event_t* request, xcb_atom_t property) {
    xcb_selection_notify_event_t reply{};
    reply.response_type = XCB_SELECTION_NOTIFY;
    reply.time = request->time;
    reply.requestor = request->requestor;
    reply.selection = request->selection;
    reply.target = request->target;
    reply.property = property;
    // An empty event mask sends the event to the client that created the requestor window.
    xcb_send_event(owner, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&reply));
  }

  void serve(const xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7F;
    if (type == XCB_SELECTION_CLEAR) {
      // Someone else owns it now: what the library wrote is gone.
      std::lock_guard lock(ownerMutex);
      offers.clear();
      owning = false;
      // Any transfer in progress is dropped with the ownership.
      transfers.clear();
      return;
    }
    if (type == XCB_PROPERTY_NOTIFY) {
      auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      // The requestor deleting the property acknowledges the last chunk and asks for the next.
      if (p->state != XCB_PROPERTY_DELETE) return;
      for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        if (it->requestor != p->window || it->property != p->atom) continue;
        // With 300 KiB of data, n goes 64, 64, 64, 64 and 44 KiB, then 0. The final 0 writes an
        // empty property, which ends the transfer.
        const size_t n = std::min(kIncrChunk, it->data->size() - it->offset);
        const uint32_t units = static_cast<uint32_t>(n / (it->format / 8));
        xcb_change_property(owner, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, it->format, units,
                            it->data->data() + it->offset);
        it->offset += n;
        // The function returns right after erase, so the invalidated iterator is never used.
        if (n == 0) transfers.erase(it);  // the empty chunk ended it
        return;
      }
      return;
    }
    if (type != XCB_SELECTION_REQUEST) return;
    auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
    // A request with property None uses the target as the property.
    const xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
    std::vector<Offer> current;
    {
      std::lock_guard lock(ownerMutex);
      // Offers are copied under the lock. Only shared_ptrs to the data are duplicated.
      if (owning) current = offers;
    }
    // A request is refused when nothing is owned or when it names another selection.
    if (current.empty() || request->selection != clipboard) {
      notify(request, XCB_ATOM_NONE);
      return;
    }
    if (request->target == targetsAtom) {
      // TARGETS lists itself, TIMESTAMP and each offer's target, as 32-bit ATOM items.
      std::vector<xcb_atom_t> list{targetsAtom, timestampAtom};
      for (const Offer& o : current) list.push_back(o.target);
      xcb_change_property(owner, XCB_PROP_MODE_REPLACE, request->requestor, property, atomAtom, 32,
                          static_cast<uint32_t>(list.size()), list.data());
      notify(request, property);
      return;
    }
    if (request->target == timestampAtom) {
      // This answers with the request's own time, not the time the selection was taken.
      const uint32_t time = request->time;
      xcb_change_property(owner, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_INTEGER, 32, 1, &time);
      notify(request, property);
      return;
    }
    auto offer = std::find_if(current.begin(), current.end(), [&](const Offer& o) { return o.target == request->target; });
    if (offer == current.end()) {
      notify(request, XCB_ATOM_NONE);
      return;
    }
    const uint8_t unit = offer->format / 8;
    if (offer->data->size() > kIncrThreshold) {
      const uint32_t size = static_cast<uint32_t>(offer->data->size());
      const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      // Selecting PropertyChange on the requestor's window is what lets this connection see the
      // deletions that ask for each chunk.
      xcb_change_window_attributes(owner, request->requestor, XCB_CW_EVENT_MASK, &mask);
      xcb_change_property(owner, XCB_PROP_MODE_REPLACE, request->requestor, property, incr, 32, 1, &size);
      // No data goes out yet. The first chunk follows the requestor's deletion of the INCR
      // property.
      transfers.push_back(Transfer{request->requestor, property, offer->type, offer->format, offer->data, 0});
    } else {
      xcb_change_property(owner, XCB_PROP_MODE_REPLACE, request->requestor, property, offer->type, offer->format,
                          static_cast<uint32_t>(offer->data->size() / unit), offer->data->data());
    }
    notify(request, property);
  }

  // ---- offers ------------------------------------------------------------------------

  // The atom of a target name: the text targets were interned by open().
  xcb_atom_t targetAtom(std::string_view name) {
    if (name == "UTF8_STRING") return utf8;
    if (name == "text/plain;charset=utf-8") return textPlain;
    if (name == "TEXT") return textAtom;
    if (name == "STRING") return stringAtom;
    // Other names cost an InternAtom round trip on the query connection.
    return intern(query, name);
  }

  void addOffer(std::vector<Offer>& out, std::string_view name, xcb_atom_t type, uint8_t format, std::string data) {
    Offer o;
    o.name = std::string(name);
    o.target = targetAtom(name);
    o.type = type;
    o.format = format;
    // Data is trimmed to a whole number of units. For example, 7 bytes at format 32 keeps 4, and 5
    // bytes at format 16 keeps 4.
    if (format == 16 && data.size() % 2) data.pop_back();
    if (format == 32 && data.size() % 4) data.resize(data.size() / 4 * 4);
    o.data = std::make_shared<const std::string>(std::move(data));
    // A target that could not be interned is dropped.
    if (o.target != XCB_ATOM_NONE) out.push_back(std::move(o));
  }

  void addText(std::vector<Offer>& out, std::string_view text) {
    addOffer(out, "UTF8_STRING", utf8, 8, std::string(text));
    addOffer(out, "text/plain;charset=utf-8", textPlain, 8, std::string(text));
    // TEXT is served with the UTF8_STRING type.
    addOffer(out, "TEXT", utf8, 8, std::string(text));
    // STRING is Latin-1: offered only when the text is plain ASCII.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      addOffer(out, "STRING", stringAtom, 8, std::string(text));
    }
  }

  bool takeOffers(std::vector<Offer> list) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = done->get_future();
    post([this, done, list = std::move(list)]() mutable { done->set_value(take(std::move(list))); });
    // After three seconds this reports failure. The command stays queued, and the shared promise
    // keeps it valid if it runs later.
    if (answer.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return false;
    return answer.get();
  }
};

XClipboard::XClipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XClipboard::~XClipboard() {
  {
    std::lock_guard lock(impl_->ownerMutex);
    // quit is set under the lock, then the eventfd write wakes the poll so run() sees it.
    impl_->quit = true;
  }
  const uint64_t one = 1;
  [[maybe_unused]] auto r = ::write(impl_->wake, &one, sizeof one);
  if (impl_->ownerThread.joinable()) impl_->ownerThread.join();
  // Only the owner connection, made by open(), is closed. The query connection was handed in and
  // is left open.
  if (impl_->owner) xcb_disconnect(impl_->owner);
  if (impl_->wake >= 0) ::close(impl_->wake);
}

std::unique_ptr<XClipboard> XClipboard::open(xcb_connection_t* query,
                                             std::function<void(const xcb_generic_event_t*)> otherEvents) {
  auto impl = std::make_unique<Impl>();
  Impl& s = *impl;
  s.query = query;
  s.otherEvents = std::move(otherEvents);
  const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(query, &xcb_xfixes_id);
  // XFixes is required, since ownership changes are counted through its notices.
  if (!fixes || !fixes->present) return nullptr;
  s.fixesEventBase = fixes->first_event;
  // XFixes requests are only accepted after the version has been negotiated.
  free(xcb_xfixes_query_version_reply(query, xcb_xfixes_query_version(query, 5, 0), nullptr));
  s.clipboard = intern(query, "CLIPBOARD");
  s.targetsAtom = intern(query, "TARGETS");
  s.incr = intern(query, "INCR");
  s.utf8 = intern(query, "UTF8_STRING");
  s.textPlain = intern(query, "text/plain;charset=utf-8");
  s.textAtom = intern(query, "TEXT");
  s.timestampAtom = intern(query, "TIMESTAMP");
  // The same atom is used for reads on queryWindow and for the timestamp trick on ownerWindow.
  s.readProperty = intern(query, "KORVI_SELECTION");
  s.queryWindow = makeWindow(query);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(query)).data->root;
  // An owner setting the selection, its window being destroyed, or its client closing each bump
  // the count.
  xcb_xfixes_select_selection_input(query, root, s.clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  xcb_flush(query);

  // A separate connection lets the owner thread read its own events without competing with the
  // query side's readers.
  s.owner = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(s.owner)) {
    xcb_disconnect(s.owner);
    s.owner = nullptr;
    return nullptr;
  }
  s.ownerWindow = makeWindow(s.owner);
  xcb_flush(s.owner);
  s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wake < 0) return nullptr;
  std::unique_ptr<XClipboard> clipboard(new XClipboard(std::move(impl)));
  Impl* p = clipboard->impl_.get();
  // The thread starts only after Impl sits in its final owner, so the pointer it keeps stays valid
  // until the destructor joins.
  p->ownerThread = std::thread([p] { p->run(); });
  return clipboard;
}

int64_t XClipboard::changeCount() {
  std::lock_guard lock(impl_->queryMutex);
  // Draining first counts notices the server has already sent but that are not yet read.
  impl_->drain();
  return impl_->count;
}

bool XClipboard::hasOwner() { return impl_->currentOwner() != XCB_NONE; }

std::vector<std::string> XClipboard::types() {
  Impl& s = *impl_;
  std::vector<std::string> out;
  if (s.weOwn()) {
    std::lock_guard lock(s.ownerMutex);
    for (const Offer& o : s.offers) out.push_back(o.name);
    return out;
  }
  std::lock_guard lock(s.queryMutex);
  xcb_atom_t type = 0;
  uint8_t format = 0;
  auto list = s.convert(s.targetsAtom, type, format);
  // TARGETS must come back as 32-bit atoms. Anything else yields an empty list.
  if (!list || format != 32) return out;
  const auto* atoms = reinterpret_cast<const uint32_t*>(list->data());
  const size_t n = list->size() / 4;
  std::vector<xcb_get_atom_name_cookie_t> cookies;
  // Every name request is sent before any reply is awaited, so the list costs one round trip.
  for (size_t i = 0; i < n; ++i) cookies.push_back(xcb_get_atom_name(s.query, atoms[i]));
  for (auto cookie : cookies) {
    xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(s.query, cookie, nullptr);
    if (!reply) continue;
    std::string name(xcb_get_atom_name_name(reply), static_cast<size_t>(xcb_get_atom_name_name_length(reply)));
    free(reply);
    // Empty names, meta targets and duplicates are dropped.
    if (!name.empty() && !isMeta(name) && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

std::optional<std::string> XClipboard::data(std::string_view typeName) {
  Impl& s = *impl_;
  if (s.weOwn()) {
    std::lock_guard lock(s.ownerMutex);
    for (const Offer& o : s.offers) {
      if (o.name == typeName) return *o.data;
    }
    return std::nullopt;
  }
  const xcb_atom_t target = intern(s.query, typeName);
  if (target == XCB_ATOM_NONE || isMeta(typeName)) return std::nullopt;
  std::lock_guard lock(s.queryMutex);
  xcb_atom_t type = 0;
  uint8_t format = 8;
  auto bytes = s.convert(target, type, format);
  // A format of 0 is stored as 8.
  if (bytes) s.typesSeen[std::string(typeName)] = {type, format ? format : 8};
  return bytes;
}

std::optional<std::string> XClipboard::text() {
  // UTF-8 targets are preferred. STRING is only the fallback.
  for (std::string_view name : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
    if (auto bytes = data(name)) return bytes;
  }
  auto latin1 = data("STRING");
  if (!latin1) return std::nullopt;
  std::string out;
  for (unsigned char c : *latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Latin-1 bytes from 0x80 map to two UTF-8 bytes. For example, 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

int64_t XClipboard::clear() {
  Impl& s = *impl_;
  // Release is asked on the query connection at CurrentTime. The owner thread learns of it through
  // SelectionClear.
  xcb_set_selection_owner(s.query, XCB_NONE, s.clipboard, XCB_CURRENT_TIME);
  {
    std::lock_guard lock(s.ownerMutex);
    s.offers.clear();
    s.owning = false;
  }
  // The drain's round trip comes after the release request, so its XFixes notice is included in
  // the returned count.
  return changeCount();
}

bool XClipboard::write(const std::vector<PasteboardItem>& items) {
  Impl& s = *impl_;
  const PasteboardItem* item = nullptr;
  for (const PasteboardItem& i : items) {
    if (i.entries.empty()) continue;
    // Empty items are skipped. A second item with entries rejects the whole write.
    if (item) return false;  // X11 holds one item
    item = &i;
  }
  if (!item) return false;
  std::vector<Offer> list;
  for (const PasteboardEntry& entry : item->entries) {
    // Plain text becomes up to four offers, through addText().
    if (entry.type == kPlainTextType) {
      s.addText(list, entry.data);
    } else if (entry.type == "org.nspasteboard.TransientType") {
      // Clipboard managers skip what is marked as a secret.
      s.addOffer(list, "x-kde-passwordManagerHint", s.utf8, 8, "secret");
    } else if (!entry.type.empty() && !isMeta(entry.type)) {
      xcb_atom_t type = XCB_ATOM_NONE;
      uint8_t format = 8;
      {
        std::lock_guard lock(s.queryMutex);
        if (auto it = s.typesSeen.find(entry.type); it != s.typesSeen.end()) {
          type = it->second.first;
          format = it->second.second;
        }
      }
      // An INCR type from a past read describes the transfer, not the data. In that case the atom
      // named after the entry's type is used.
      if (type == XCB_ATOM_NONE || type == s.incr) type = intern(s.query, entry.type);
      s.addOffer(list, entry.type, type, format, entry.data);
    }
  }
  // One target once: the first entry wins.
  std::vector<Offer> unique;
  for (Offer& o : list) {
    if (std::none_of(unique.begin(), unique.end(), [&](const Offer& u) { return u.target == o.target; })) {
      unique.push_back(std::move(o));
    }
  }
  if (unique.empty()) return false;
  return s.takeOffers(std::move(unique));
}

bool XClipboard::writeText(std::string_view text) {
  std::vector<Offer> list;
  impl_->addText(list, text);
  // Same path as write() with a single text entry, without the item checks.
  return impl_->takeOffers(std::move(list));
}

}  // namespace korvi::ax::x11
