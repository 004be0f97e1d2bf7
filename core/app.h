#pragma once
// The application state shared by the bridge, the commands and the loops.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/config.h"
#include "core/json.h"
#include "core/ui.h"

namespace vd {

inline constexpr const char* kUserAgent = "ValdrakeUploader/1.0";
// The version is what follows "ValdrakeUploader/" in the user agent.
inline constexpr std::string_view currentVersion = std::string_view(kUserAgent).substr(17);

using Clock = std::chrono::system_clock;
// For waits (back-off, the people sync's gap): a wall clock stepped back must
// not stretch them.
using SteadyClock = std::chrono::steady_clock;
// A call's arguments, each still raw JSON text.
using Args = std::vector<std::string>;

class App;

// A command's result as the page gets it: JSON whose objects list their keys
// in byte order, or a record whose keys keep the order they were set in.
class Reply {
 public:
  Reply(Json j) : v_(std::move(j)) {}
  Reply(OrderedJson j) : v_(std::move(j)) {}
  // Compact, with the program's escapes.
  std::string encode() const;
  Json json() const;

 private:
  std::variant<Json, OrderedJson> v_;
};

using Command = std::function<Reply(App&, Config&, const Args&)>;
using Job = std::function<void(App&)>;

// The interface language of the process; set once at start, before any
// other thread exists. The server client reads it.
void setInterfaceHungarian(bool hu);
bool interfaceHungarian();

class App {
 public:
  App(Config& c, bool hungarian) : hu(hungarian), c_(&c) {}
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
  // Use the pointer on the window's thread only, where the window lives.
  Ui* window() const {
    std::lock_guard lock(windowMu_);
    return w_;
  }
  // Hands fn to the window's thread; false (nothing done) once the window is
  // gone. Any thread.
  bool toWindow(std::function<void(Ui&)> fn);

  // The settings, fetched under mu.
  Config& config() {
    std::lock_guard lock(mu);
    return *c_;
  }

  // --- the bridge (bridge/bridge.cpp) ---
  // A call from the page: runs on a thread of its own and answers through
  // window.__res(id, result). Returns at once.
  void api(std::int64_t id, std::string method, Args args);
  // The dispatcher: runs the command called `method`.
  Reply dispatch(const std::string& method, const Args& args);
  // The same, as sorted JSON (in-process callers and tests).
  Json call(const std::string& method, const Args& args) { return dispatch(method, args).json(); }
  // Sends window.onGo(name, value) to the page; any thread.
  void emit(const std::string& name, const Json& value = nullptr);
  // Shows a tray notification (through the window's thread); any thread.
  void trayNotify(const std::string& title, const std::string& text);
  // Runs fn on the window's thread and waits for it.
  void onWindow(const std::function<void()>& fn);
  // Waits until every call started so far has ended.
  void waitIdle();

  // Commands of the dispatcher and background jobs by name; filled before
  // the page is loaded, read-only afterwards.
  void addCommand(std::string name, Command cmd) { commands_[std::move(name)] = std::move(cmd); }
  void addJob(std::string name, Job job) { jobs_[std::move(name)] = std::move(job); }
  // Runs one background job once; false when no job has that name.
  bool runJob(const std::string& name);

  // The time seam: tests move it instead of sleeping.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<SteadyClock::time_point()> steadyNow = [] { return SteadyClock::now(); };

  // Guards busy, fails and next, and the reading of c. Never held together
  // with another lock or during a request.
  std::mutex mu;
  const bool hu;
  bool busy = false;
  std::map<std::string, int> fails;
  std::map<std::string, SteadyClock::time_point> next;
  // The automation loop's thread alone.
  std::string peopleSig;
  std::optional<SteadyClock::time_point> peoplePull;  // none before the first sync

 private:
  void runCall(std::int64_t id, const std::string& method, const Args& args);
  void deliver(std::string script);

  Config* c_;
  // Guards w_ alone; held only while a task is handed over.
  mutable std::mutex windowMu_;
  Ui* w_ = nullptr;
  std::map<std::string, Command> commands_;
  std::map<std::string, Job> jobs_;

  std::mutex callsMu_;
  std::condition_variable callsCv_;
  int inflight_ = 0;
};

}  // namespace vd
