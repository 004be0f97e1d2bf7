#include "core/app.h"

#include <future>

#include "core/activity_log.h"
#include "core/args.h"

namespace vd {

namespace {
std::string answerScript(std::int64_t id, const Json& result) {
  return "window.__res(" + std::to_string(id) + "," + jsonEncode(result) + ")";
}
}  // namespace

bool App::beginBatch() {
  std::lock_guard lock(mu_);
  if (busy_) return false;
  busy_ = true;
  return true;
}

void App::endBatch() {
  std::lock_guard lock(mu_);
  busy_ = false;
}

bool App::busy() {
  std::lock_guard lock(mu_);
  return busy_;
}

std::map<std::string, int> App::failureCounts() {
  std::lock_guard lock(mu_);
  return fails_;
}

bool App::runJob(const std::string& name) {
  auto it = jobs_.find(name);
  if (it == jobs_.end()) return false;
  runGuarded(name, [&] { it->second(*this); });
  return true;
}

// The channel between the page and the native side: calls in, results and
// events out as scripts run on the window's thread.
void App::api(std::int64_t id, std::string method, Args args) {
  // One thread per call, so a long command never holds up another call or
  // the window.
  std::string what = method;
  Error e = tasks_.start(what, [this, id, method = std::move(method), args = std::move(args)] {
    runCall(id, method, args);
  });
  // The call never ran; the page still gets its answer.
  if (e) deliver(answerScript(id, Json{{"ok", false}, {"error", e.text()}}));
}

void App::runCall(std::int64_t id, const std::string& method, const Args& args) {
  Json result;
  try {
    if (method != "log" && method != "login") logf("hívás: %s %s", method, argsText(args));
    result = call(method, args);
  } catch (const std::exception& e) {
    logf("PANIC %s: %v", method, e.what());
    result = Json{{"ok", false}, {"error", e.what()}};
  } catch (...) {
    logf("PANIC %s: %v", method, "unknown exception");
    result = Json{{"ok", false}, {"error", "unknown exception"}};
  }
  deliver(answerScript(id, result));
}

Json App::call(const std::string& method, const Args& args) {
  Config& c = config();
  auto it = commands_.find(method);
  if (it == commands_.end()) return Json{{"error", "unknown method " + method}};
  return it->second(*this, c, args);
}

void App::emit(const std::string& name, const Json& value) {
  deliver("window.onGo && window.onGo(" + jsonEncode(Json(name)) + "," + jsonEncode(value) + ")");
}

void App::deliver(std::string script) {
  Ui* w = w_;
  if (!w) return;
  w->dispatch([w, script = std::move(script)] { w->runScript(script); });
}

void App::trayNotify(const std::string& title, const std::string& text) {
  Ui* w = w_;
  if (!w) return;
  w->dispatch([w, title, text] { w->notify(title, text); });
}

void App::onWindow(const std::function<void()>& fn) {
  Ui* w = w_;
  if (!w) return;
  std::promise<void> done;
  w->dispatch([&] {
    try {
      fn();
    } catch (...) {
      done.set_exception(std::current_exception());
      return;
    }
    done.set_value();
  });
  done.get_future().get();
}

}  // namespace vd
