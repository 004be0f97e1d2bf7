#pragma once
// The application state shared by the bridge, the commands and the loops.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/config.h"
#include "core/json.h"
#include "core/page_channel.h"
#include "core/tasks.h"
#include "core/ui.h"

namespace vd {

class App {
 public:
  explicit App(Config& c) : c_(&c) {}
  ~App() { waitIdle(); }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The window: set before the bridge is bound or a loop starts, and cleared
  // (nullptr) before the window is freed at exit. Clearing waits for a task
  // being handed over, so none reaches a freed window.
  void setWindow(Ui* w) {
    std::lock_guard lock(windowMu_);
    w_ = w;
  }
  // Hands fn to the window's thread; false (nothing done) once the window is
  // gone. Any thread. The only way to the window: a bare pointer taken
  // outside the lock could reach a window freed meanwhile.
  bool toWindow(std::function<void(Ui&)> fn);

  // The settings, fetched under mu.
  Config& config() {
    std::lock_guard lock(mu_);
    return *c_;
  }

  // --- calls from the page, scripts to it: the page channel (core/page_channel.h) ---
  // A call from the page: runs as a task of its own and answers through
  // window.__res(id, result). Returns at once.
  void api(std::int64_t id, std::string method, Args args) { page_.receive(id, std::move(method), std::move(args)); }
  // The dispatcher: runs the command called `method`.
  Reply dispatch(const std::string& method, const Args& args) { return page_.dispatch(method, args); }
  // The same, as sorted JSON (in-process callers and tests).
  Json call(const std::string& method, const Args& args) { return dispatch(method, args).json(); }
  // Sends window.onGo(name, value) to the page; any thread.
  void emit(const std::string& name, const Json& value = nullptr) { page_.emit(name, value); }
  // Shows a tray notification (through the window's thread); any thread.
  void trayNotify(const std::string& title, const std::string& text);
  // Runs fn on the window's thread and waits for it; false (nothing done)
  // once the window is gone.
  bool onWindow(const std::function<void(Ui&)>& fn);
  // Runs fn as a task of its own (see core/tasks.h): counted, guarded, and
  // waited for by waitIdle and before the App goes away.
  Error startTask(const std::string& what, std::function<void()> fn) { return tasks_.start(what, std::move(fn)); }
  // Waits until every call and task started so far has ended.
  void waitIdle() { tasks_.wait(); }

  // Commands of the dispatcher; filled before the page is loaded, read-only
  // afterwards.
  void addCommand(std::string name, Command cmd) { page_.addCommand(std::move(name), std::move(cmd)); }

  // The time seam: tests move it instead of sleeping.
  Clock::time_point now() const { return clock_(); }
  const std::function<Clock::time_point()>& clock() const { return clock_; }
  void setClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }
  // The monotonic clock for waits; tests move it too.
  SteadyClock::time_point steadyNow() const { return steadyClock_(); }
  void setSteadyClock(std::function<SteadyClock::time_point()> clock) { steadyClock_ = std::move(clock); }

  // An upload batch is running. Tested and set in one step, so that a run
  // from the page and one from the automation loop never both start:
  // false when one already runs.
  bool beginBatch();
  void endBatch();
  bool busy();

  // Failures so far per task key (the retry bookkeeping in core/retry.h
  // keeps them); a copy.
  std::map<std::string, int> failureCounts();

  // The last successful people sync: the SavedVariables stamps it saw and
  // when it ended (none before the first). The automation loop's thread alone.
  const std::string& peopleSig() const { return peopleSig_; }
  std::optional<SteadyClock::time_point> peoplePull() const { return peoplePull_; }
  void setPeopleSync(std::string sig, SteadyClock::time_point at) {
    peopleSig_ = std::move(sig);
    peoplePull_ = at;
  }

 private:
  friend void failed(App& app, const std::string& key);
  friend bool retryOK(App& app, const std::string& key);

  // Guards busy_, fails_ and next_, and the reading of c_. Never held
  // together with another lock or during a request.
  std::mutex mu_;
  Config* c_;
  Ui* w_ = nullptr;
  bool busy_ = false;
  std::map<std::string, int> fails_;
  std::map<std::string, SteadyClock::time_point> next_;
  std::string peopleSig_;
  std::optional<SteadyClock::time_point> peoplePull_;
  std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
  std::function<SteadyClock::time_point()> steadyClock_ = [] { return SteadyClock::now(); };
  // Guards w_ alone; held only while a task is handed over.
  mutable std::mutex windowMu_;
  PageChannel page_{*this};
  // Last: its threads use everything above.
  TaskGroup tasks_;
};

}  // namespace vd
