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
#include <vector>

#include "core/config.h"
#include "core/json.h"
#include "core/ui.h"

namespace vd {

inline constexpr const char* kUserAgent = "ValdrakeUploader/1.0";
// The version is what follows "ValdrakeUploader/" in the user agent.
inline constexpr std::string_view currentVersion = std::string_view(kUserAgent).substr(17);

using Clock = std::chrono::system_clock;
// A call's arguments, each still raw JSON text.
using Args = std::vector<std::string>;

class App;
using Command = std::function<Json(App&, Config&, const Args&)>;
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

  // The window; set once, before the bridge is bound or a loop starts.
  void setWindow(Ui* w) { w_ = w; }
  Ui* window() const { return w_; }

  // The settings, fetched under mu.
  Config& config() {
    std::lock_guard lock(mu);
    return *c_;
  }

  // --- calls from the page, scripts to it ---
  // A call from the page: runs on a thread of its own and answers through
  // window.__res(id, result). Returns at once.
  void api(std::int64_t id, std::string method, Args args);
  // The dispatcher: runs the command called `method`.
  Json call(const std::string& method, const Args& args);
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

  // Guards busy, fails and next, and the reading of c. Never held together
  // with another lock or during a request.
  std::mutex mu;
  const bool hu;
  bool busy = false;
  std::map<std::string, int> fails;
  std::map<std::string, Clock::time_point> next;
  // The automation loop's thread alone.
  std::string peopleSig;
  Clock::time_point peoplePull{};

 private:
  void runCall(std::int64_t id, const std::string& method, const Args& args);
  void deliver(std::string script);

  Config* c_;
  Ui* w_ = nullptr;
  std::map<std::string, Command> commands_;
  std::map<std::string, Job> jobs_;

  std::mutex callsMu_;
  std::condition_variable callsCv_;
  int inflight_ = 0;
};

}  // namespace vd
