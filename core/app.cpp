#include "core/app.h"

#include <future>

#include "core/activity_log.h"
#include "core/args.h"

namespace vd {

namespace {
// result is already encoded.
std::string answerScript(std::int64_t id, const std::string& result) {
  return "window.__res(" + std::to_string(id) + "," + result + ")";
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
  if (e) deliver(answerScript(id, jsonEncode(Json{{"ok", false}, {"error", e.text()}})));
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
  deliver(answerScript(id, result));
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

bool App::onWindow(const std::function<void(Ui&)>& fn) {
  std::promise<void> done;
  bool handed = toWindow([&](Ui& w) {
    try {
      fn(w);
    } catch (...) {
      done.set_exception(std::current_exception());
      return;
    }
    done.set_value();
  });
  if (handed) done.get_future().get();
  return handed;
}

}  // namespace vd
