#pragma once
// The channel between the page and the native side.
//   In:  the page calls window.goApi(id, method, args) (goApiScript, injected
//        by each platform's window); the window hands the text to parseCall
//        (bridge/call.h) and the call to receive, which runs the command of
//        that name as a task of its own.
//   Out: the answer as the script window.__res(id, result), events as
//        window.onGo(name, value); both run on the window's thread.
// Commands are registered by name before the page loads
// (register<Name>Commands in each subsystem, called by app/compose.cpp).
// App owns one channel and passes its calls on (core/app.h).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace vd {

class App;
class Config;

// A call's arguments, each still raw JSON text.
using Args = std::vector<std::string>;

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

// The answer to a call that failed: {"ok": false, "error": error}, with
// "detail" when there is one.
inline Json failReply(std::string error) { return {{"ok", false}, {"error", std::move(error)}}; }
inline Json failReply(std::string error, std::string detail) {
  return {{"ok", false}, {"error", std::move(error)}, {"detail", std::move(detail)}};
}

using Command = std::function<Reply(App&, Config&, const Args&)>;

// The page's end of the channel: a script that defines window.goApi(id,
// method, args), which posts the call as the JSON text [id, method, args]
// through `poster`.postMessage and returns a promise that settles at once
// with nothing (the answer comes later through window.__res). `poster` is
// the platform's script expression for the object that carries messages to
// the native side; it is read once, when the script runs, before the page's
// own script.
std::string goApiScript(std::string_view poster);

class PageChannel {
 public:
  explicit PageChannel(App& app) : app_(app) {}
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Fills the dispatcher; before the page is loaded, read-only afterwards.
  void addCommand(std::string name, Command cmd) { commands_[std::move(name)] = std::move(cmd); }
  // A call from the page: runs as a task of its own (a long command never
  // holds up another call or the window) and answers through
  // window.__res(id, result). Returns at once.
  void receive(std::int64_t id, std::string method, Args args);
  // The dispatcher: runs the command called `method` on this thread.
  Reply dispatch(const std::string& method, const Args& args);
  // Sends window.onGo(name, value) to the page; any thread.
  void emit(const std::string& name, const Json& value);

 private:
  void runCall(std::int64_t id, const std::string& method, const Args& args);
  void deliver(std::string script);

  App& app_;
  std::map<std::string, Command> commands_;
};

}  // namespace vd
