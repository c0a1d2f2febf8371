/*
 * Runs libatspi on its own thread with a private GLib main context, so every bus call and event
 * dispatch happens on that one thread. start() spawns the thread and blocks on a promise until
 * run() reports whether the bus answered and the desktop could be read. Work reaches the thread
 * through post(), which queues a heap-held std::function into the context. The focus listener
 * registered in run() keeps one referenced focused element that trackedFocus() hands out with a
 * fresh reference. The destructor queues the quit flag and joins.
 */
#include "platform/x11/atspi_worker.h"

namespace korvi::ax::x11 {

namespace {

gboolean runQueued(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void dropQueued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

std::unique_ptr<AtspiWorker> AtspiWorker::start() {
  std::unique_ptr<AtspiWorker> worker(new AtspiWorker());
  std::promise<bool> ready;
  std::future<bool> answer = ready.get_future();
  // `ready` lives on start()'s stack. run() only touches it until set_value, and start() waits on
  // answer.get() before returning.
  worker->thread_ = std::thread([w = worker.get(), &ready] { w->run(ready); });
  worker->threadId_ = worker->thread_.get_id();
  if (!answer.get()) {
    worker->thread_.join();
    return nullptr;
  }
  return worker;
}

AtspiWorker::~AtspiWorker() {
  // A failed start() has already joined the thread, so destroying that worker skips the quit
  // request.
  if (!thread_.joinable()) return;
  // quit_ is set on the worker itself, so the loop sees it when the iteration that ran this work
  // returns.
  post([this] { quit_ = true; });
  thread_.join();
}

void AtspiWorker::post(std::function<void()> work) {
  // dropQueued is the destroy notify. It frees the heap copy of the work once the source is done
  // with it.
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, runQueued, new std::function<void()>(std::move(work)),
                             dropQueued);
}

void AtspiWorker::run(std::promise<bool>& ready) {
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  // 0: connected now; 1: this process had already connected (the host's own
  // toolkit bridge), its connection is shared.
  const int rc = atspi_init();
  bool usable = rc == 0 || rc == 1;
  if (usable) {
    atspi_set_main_context(context_);
    atspi_set_timeout(1000, 1000);
    GError* error = nullptr;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    usable = desktop != nullptr;
    if (desktop) {
      // The child count is a real round trip to the registry. An error here marks the bus unusable
      // even though a desktop object came back.
      atspi_accessible_get_child_count(desktop, &error);
      if (error) usable = false;
      g_clear_error(&error);
      g_object_unref(desktop);
    }
  }
  if (usable) {
    GError* error = nullptr;
    listener_ = atspi_event_listener_new(onFocusEvent, this, nullptr);
    if (!atspi_event_listener_register(listener_, "object:state-changed:focused", &error)) {
      // The Collection query still finds the focus; only the fast path is lost.
      g_clear_error(&error);
    }
  }
  // This is set on both paths before any early return, so start() never waits forever.
  ready.set_value(usable);
  if (!usable) {
    g_main_context_pop_thread_default(context_);
    return;
  }
  while (!quit_) g_main_context_iteration(context_, TRUE);
  if (listener_) {
    atspi_event_listener_deregister(listener_, "object:state-changed:focused", nullptr);
    g_object_unref(listener_);
  }
  if (focused_) g_object_unref(focused_);
  g_main_context_pop_thread_default(context_);
}

void AtspiWorker::onFocusEvent(AtspiEvent* event, void* self) {
  auto* w = static_cast<AtspiWorker*>(self);
  if (event->source) {
    // detail1 carries the new value of the focused state: 1 means focus was gained. A loss only
    // clears the tracker when it names the element currently held.
    if (event->detail1 == 1) {
      if (w->focused_) g_object_unref(w->focused_);
      w->focused_ = static_cast<AtspiAccessible*>(g_object_ref(event->source));
    } else if (event->source == w->focused_) {
      g_object_unref(w->focused_);
      w->focused_ = nullptr;
    }
  }
  // The callback owns the event it is given and frees it here.
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

AtspiAccessible* AtspiWorker::trackedFocus() {
  return focused_ ? static_cast<AtspiAccessible*>(g_object_ref(focused_)) : nullptr;
}

}  // namespace korvi::ax::x11
