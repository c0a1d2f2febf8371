#pragma once
// The one thread that talks to the accessibility bus. libatspi keeps
// process-wide state (one bus connection, caches, a main context) that is not
// safe to use from several threads, so every request is queued to this thread
// and the caller waits for the answer. The thread also dispatches the bus's
// events, which keeps the focus tracker current.
#include <atspi/atspi.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

namespace korvi::ax::x11 {

class AtspiWorker {
 public:
  // The worker, once the bus answers and the desktop can be read; null
  // otherwise (no accessibility bus, no registry).
  static std::unique_ptr<AtspiWorker> start();
  ~AtspiWorker();

  // Runs the request on the worker thread and waits for its answer. A request
  // made on the worker itself runs at once.
  template <class F>
  auto call(F&& request) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (onWorker()) return request();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(request));
    std::future<R> answer = task->get_future();
    post([task] { (*task)(); });
    return answer.get();
  }
  // Queues work without waiting (releasing references, for instance).
  void post(std::function<void()> work);
  bool onWorker() const { return std::this_thread::get_id() == threadId_; }

  // Worker thread only: the element the last focus event named, or null.
  // The caller gets its own reference.
  AtspiAccessible* trackedFocus();

 private:
  AtspiWorker() = default;
  void run(std::promise<bool>& ready);
  static void onFocusEvent(AtspiEvent* event, void* self);

  GMainContext* context_ = nullptr;
  std::thread thread_;
  std::thread::id threadId_;
  bool quit_ = false;  // worker thread only
  AtspiEventListener* listener_ = nullptr;
  AtspiAccessible* focused_ = nullptr;  // worker thread only
};

}  // namespace korvi::ax::x11
