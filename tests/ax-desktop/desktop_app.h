#pragma once
// The GTK test application (testapp.py) as a test drives it: started once per
// table of cases, spoken to on standard input, its log read back so every
// case is checked against what the application really got.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace korvi::desktop {

using Json = nlohmann::json;
using namespace std::chrono_literals;

class TestApp {
 public:
  // name: the program name (the window class is its capitalised form).
  explicit TestApp(const std::string& name = "korvi-testapp") {
    app_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", KORVI_TESTAPP},
        std::map<std::string, std::string>{{"GDK_BACKEND", "x11"}, {"TESTAPP_NAME", name}});
    auto ready = waitFor("READY", 20s);
    if (ready) pid_ = std::stoi(ready->substr(ready->find("pid=") + 4));
  }
  ~TestApp() {
    app_->writeLine("quit");
    app_->finish(5s);
  }
  bool ready() const { return pid_ > 0; }
  int pid() const { return pid_; }

  // Sends a command and waits for its answer line ("OK <cmd> ..."); the
  // JSON after the command name, or null.
  Json command(const std::string& line, std::chrono::milliseconds timeout = 5s) {
    const std::string name = line.substr(0, line.find(' '));
    app_->writeLine(line);
    auto answer = waitFor("OK " + name, timeout);
    if (!answer) {
      ADD_FAILURE() << "no answer to " << line;
      return nullptr;
    }
    const std::string rest = answer->substr(3 + name.size());
    if (rest.size() <= 1) return nullptr;
    return Json::parse(rest.substr(1), nullptr, false);
  }

  void focus(const std::string& field) {
    command("focus " + field);
    std::this_thread::sleep_for(150ms);  // the focus event reaches the bus
  }
  void set(const std::string& field, const std::string& text) { command("set " + field + " " + Json(text).dump()); }
  void select(const std::string& field, int start, int end) {
    command("select " + field + " " + std::to_string(start) + " " + std::to_string(end));
  }
  Json report(const std::string& field) { return command("report " + field); }

  // The next line starting with prefix (earlier lines are kept in the log).
  std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
    for (size_t i = seen_; i < log_.size(); ++i) {
      if (log_[i].rfind(prefix, 0) == 0) {
        seen_ = i + 1;
        return log_[i];
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = app_->readLine(left);
      if (!line) return std::nullopt;
      log_.push_back(*line);
      if (line->rfind(prefix, 0) == 0) {
        seen_ = log_.size();
        return line;
      }
    }
  }

  // Everything the application printed so far (after reading what is there
  // within the wait).
  const std::vector<std::string>& log(std::chrono::milliseconds settle = 200ms) {
    const auto deadline = std::chrono::steady_clock::now() + settle;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto line = app_->readLine(left);
      if (!line) break;
      log_.push_back(*line);
    }
    return log_;
  }
  // Lines of the log from index on that start with prefix.
  std::vector<std::string> linesFrom(size_t index, const std::string& prefix, std::chrono::milliseconds settle = 200ms) {
    const auto& all = log(settle);
    std::vector<std::string> out;
    for (size_t i = index; i < all.size(); ++i) {
      if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i]);
    }
    return out;
  }
  size_t mark() {
    log(0ms);
    seen_ = log_.size();
    return log_.size();
  }

 private:
  std::unique_ptr<testing::ChildProcess> app_;
  std::vector<std::string> log_;
  size_t seen_ = 0;
  int pid_ = 0;
};

// A table of cases against one test application, started once for the
// suite; a case stops at once when the application did not start.
class AppSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app = new TestApp(); }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(app && app->ready()) << "the test application did not start"; }
  static inline TestApp* app = nullptr;
};

}  // namespace korvi::desktop
