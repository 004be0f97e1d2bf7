/*
 * Carries page calls to commands and answers back. receive starts a task that runs runCall, which
 * dispatches by name through commands_ and delivers the encoded Reply as a window.__res script.
 * emit sends events the same way, and each script reaches the page through App::toWindow.
 */
#include "core/page_channel.h"

#include "core/activity_log.h"
#include "core/app.h"
#include "core/args.h"

namespace vd {

namespace {
// result is already encoded.
std::string answerScript(std::int64_t id, const std::string& result) {
  // The result is spliced in unquoted, so it must already be a JSON text, which then runs as a
  // script expression.
  return "window.__res(" + std::to_string(id) + "," + result + ")";
}
}  // namespace

std::string Reply::encode() const {
  if (const Json* j = std::get_if<Json>(&v_)) return jsonEncode(*j);
  return jsonEncode(std::get<OrderedJson>(v_), -1);
}

Json Reply::json() const {
  if (const Json* j = std::get_if<Json>(&v_)) return *j;
  return Json(std::get<OrderedJson>(v_));
}

std::string goApiScript(std::string_view poster) {
  std::string script = "(function () {\n  var h = ";
  script += poster;
  script += R"JS(;
  window.goApi = function (id, method, args) {
    h.postMessage(JSON.stringify([id, method, args === undefined ? [] : args]));
    return Promise.resolve();
  };
})();)JS";
  return script;
}

// method is copied into `what` before being moved into the task, since both the task's name and
// its body need it. When startTask refuses, the id is still answered with a failure.
void PageChannel::receive(std::int64_t id, std::string method, Args args) {
  std::string what = method;
  Error e = app_.startTask(what, [this, id, method = std::move(method), args = std::move(args)] {
    runCall(id, method, args);
  });
  // The call never ran; the page still gets its answer.
  if (e) deliver(answerScript(id, jsonEncode(failReply(e.text()))));
}

// Calls named log or login are not logged with their arguments. Any exception becomes a failReply,
// so each id gets one answer.
void PageChannel::runCall(std::int64_t id, const std::string& method, const Args& args) {
  std::string result;
  try {
    if (method != "log" && method != "login") logf("hívás: %s %s", method, argsText(args));
    result = dispatch(method, args).encode();
  } catch (const std::exception& e) {
    logf("PANIC %s: %v", method, e.what());
    result = jsonEncode(failReply(e.what()));
  } catch (...) {
    logf("PANIC %s: %v", method, "unknown exception");
    result = jsonEncode(failReply("unknown exception"));
  }
  deliver(answerScript(id, result));
}

Reply PageChannel::dispatch(const std::string& method, const Args& args) {
  Config& c = app_.config();
  auto it = commands_.find(method);
  if (it == commands_.end()) return Json{{"error", "unknown method " + method}};
  return it->second(app_, c, args);
}

void PageChannel::emit(const std::string& name, const Json& value) {
  deliver("window.onGo && window.onGo(" + jsonEncode(Json(name)) + "," + jsonEncode(value) + ")");
}

void PageChannel::deliver(std::string script) {
  app_.toWindow([script = std::move(script)](Ui& w) { w.runScript(script); });
}

}  // namespace vd
