#pragma once
// A window without a window: tasks run in order on one thread that plays the
// window's thread, and each script is written as one line to an output.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/ui.h"

namespace vd {

class HeadlessUi final : public Ui {
 public:
  // `out` receives every script the page would run, one call per script.
  explicit HeadlessUi(std::function<void(const std::string&)> out);
  ~HeadlessUi() override;  // runs what is queued, then stops

  void dispatch(std::function<void()> task) override;
  void runScript(const std::string& js) override;
  void present() override {}
  // The folder in $VALDRAKE_PICK_FOLDER, or cancel when it is not set.
  std::optional<std::string> pickFolder(const std::string& hint, const std::string& startDir) override;

  // Waits until every task handed over so far has run.
  void drain();

 private:
  void loop();
  std::function<void(const std::string&)> out_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;  // a task is being run
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vd
