/*
 * Runs queued requests one at a time, in arrival order, on a worker thread. tasks_ maps each id's
 * key to its latest task, so cancel can stop it whether it is waiting or running. unfinished_
 * counts requests enqueued but not yet handled, and drain waits on it.
 */
#include "llm-translate/service/request_queue.h"

#include <cmath>
#include <cstdio>

namespace korvi::llm {

std::string requestKey(const Json& id) {
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number_float()) {
    double value = id.get<double>();
    // 7.0 reads as 7, like the integer.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
      return std::to_string(static_cast<long long>(value));
    }
  }
  // Other floats, integers and non-string values use their compact JSON; invalid UTF-8 inside is
  // replaced instead of throwing.
  return id.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// worker_ is the last member, so it starts after the others exist and is joined before they are
// destroyed.
RequestQueue::RequestQueue(Handler handler)
    : handler_(std::move(handler)), worker_([this](std::stop_token stop) { work(stop); }) {}

RequestQueue::~RequestQueue() {
  // The stop does not wake a plain condition_variable, hence the notify; the worker still handles
  // every waiting request before it returns.
  worker_.request_stop();
  changed_.notify_all();
}

void RequestQueue::enqueue(Request request) {
  auto task = std::make_shared<Task>();
  task->key = requestKey(request.id);
  task->request = std::move(request);
  {
    std::lock_guard guard(lock_);
    // A reused key replaces the map entry, so cancel reaches the newest request with that id.
    tasks_[task->key] = task;
    waiting_.push_back(std::move(task));
    ++unfinished_;
  }
  changed_.notify_all();
}

void RequestQueue::cancel(const Json& id) {
  std::shared_ptr<Task> task;
  {
    std::lock_guard guard(lock_);
    auto found = tasks_.find(requestKey(id));
    if (found != tasks_.end()) task = found->second;
  }
  if (task) task->stop.request_stop();
}

void RequestQueue::drain() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return unfinished_ == 0; });
}

void RequestQueue::work(std::stop_token stop) {
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [&] { return !waiting_.empty() || stop.stop_requested(); });
      if (waiting_.empty()) return;
      task = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // The handler runs without the lock, so enqueue and cancel can proceed during a request.
    handler_(task->request, task->stop.get_token());
    {
      std::lock_guard guard(lock_);
      // Only this request's own entry: a later request that reuses the id
      // (sent while this one pre-warmed) must stay reachable by its cancel.
      auto entry = tasks_.find(task->key);
      if (entry != tasks_.end() && entry->second == task) tasks_.erase(entry);
      --unfinished_;
    }
    changed_.notify_all();
  }
}

}  // namespace korvi::llm
