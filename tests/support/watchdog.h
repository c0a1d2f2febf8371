#pragma once
// A guard for a test that waits on a child which might never end: unless
// stopped in time, it runs its action (say, closing the child's input) on its
// own thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace korvi::testing {

class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds timeout, std::function<void()> action)
      : thread_([timeout, action = std::move(action)](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any stopped;
          std::unique_lock lock(mutex);
          if (!stopped.wait_for(lock, stop, timeout, [&] { return stop.stop_requested(); })) action();
        }) {}
  // Stops and joins; the action has run only if the time ran out first.
  void stop() {
    thread_.request_stop();
    thread_.join();
  }

 private:
  std::jthread thread_;
};

}  // namespace korvi::testing
