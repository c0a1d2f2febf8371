#pragma once
// Requests served strictly one at a time, in arrival order, on a worker
// thread, while the main thread keeps reading; a cancel reaches a request that
// is waiting or running.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "common/json_line.h"
#include "llm-translate/service/request.h"

namespace korvi::llm {

// The bookkeeping key of a request id: a string's own characters, a number's
// usual decimal form (so 7 and "7" share a key), the compact JSON of others.
std::string requestKey(const Json& id);

class RequestQueue {
 public:
  using Handler = std::function<void(const Request& request, std::stop_token stop)>;

  explicit RequestQueue(Handler handler);
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Queues the request behind every earlier one; returns at once.
  void enqueue(Request request);
  // Asks the waiting or running request with this id to stop; nothing
  // happens for an id that is not queued.
  void cancel(const Json& id);
  // Returns when every request queued so far has been handled.
  void drain();

 private:
  struct Task {
    std::string key;
    Request request;
    std::stop_source stop;
  };
  void work(std::stop_token);

  Handler handler_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Task>> waiting_;
  std::map<std::string, std::shared_ptr<Task>> tasks_;
  size_t unfinished_ = 0;
  std::jthread worker_;
};

}  // namespace korvi::llm
