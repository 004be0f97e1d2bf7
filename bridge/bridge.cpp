// The channel between the page and the native side: calls in, results and
// events out as scripts run on the window's thread.
#include <future>
#include <thread>

#include "bridge/args.h"
#include "core/activity_log.h"
#include "core/app.h"

namespace vd {

void App::api(std::int64_t id, std::string method, Args args) {
  {
    std::lock_guard lock(callsMu_);
    ++inflight_;
  }
  // One thread per call, so a long command never holds up another call or
  // the window.
  std::thread([this, id, method = std::move(method), args = std::move(args)] {
    runCall(id, method, args);
    std::lock_guard lock(callsMu_);
    if (--inflight_ == 0) callsCv_.notify_all();
  }).detach();
}

std::string Reply::encode() const {
  if (const Json* j = std::get_if<Json>(&v_)) return jsonEncode(*j);
  return jsonEncode(std::get<OrderedJson>(v_), -1);
}

Json Reply::json() const {
  if (const Json* j = std::get_if<Json>(&v_)) return *j;
  return Json(std::get<OrderedJson>(v_));
}

void App::runCall(std::int64_t id, const std::string& method, const Args& args) {
  std::string result;
  try {
    if (method != "log" && method != "login") logf("hívás: %s %s", method, argsText(args));
    result = dispatch(method, args).encode();
  } catch (const std::exception& e) {
    logf("PANIC %s: %v", method, e.what());
    result = jsonEncode(Json{{"ok", false}, {"error", e.what()}});
  } catch (...) {
    logf("PANIC %s: %v", method, "unknown exception");
    result = jsonEncode(Json{{"ok", false}, {"error", "unknown exception"}});
  }
  deliver("window.__res(" + std::to_string(id) + "," + result + ")");
}

Reply App::dispatch(const std::string& method, const Args& args) {
  Config& c = config();
  auto it = commands_.find(method);
  if (it == commands_.end()) return Json{{"error", "unknown method " + method}};
  return it->second(*this, c, args);
}

void App::emit(const std::string& name, const Json& value) {
  deliver("window.onGo && window.onGo(" + jsonEncode(Json(name)) + "," + jsonEncode(value) + ")");
}

bool App::toWindow(std::function<void(Ui&)> fn) {
  std::lock_guard lock(windowMu_);
  if (!w_) return false;
  // The task runs on the window's thread, inside its loop: the window is
  // alive there, since it is freed only after the loop has ended.
  Ui* w = w_;
  w->dispatch([w, fn = std::move(fn)] { fn(*w); });
  return true;
}

void App::deliver(std::string script) {
  toWindow([script = std::move(script)](Ui& w) { w.runScript(script); });
}

void App::trayNotify(const std::string& title, const std::string& text) {
  toWindow([title, text](Ui& w) { w.notify(title, text); });
}

void App::onWindow(const std::function<void()>& fn) {
  std::promise<void> done;
  bool handed = toWindow([&](Ui&) {
    try {
      fn();
    } catch (...) {
      done.set_exception(std::current_exception());
      return;
    }
    done.set_value();
  });
  if (handed) done.get_future().get();
}

void App::waitIdle() {
  std::unique_lock lock(callsMu_);
  callsCv_.wait(lock, [this] { return inflight_ == 0; });
}

}  // namespace vd
