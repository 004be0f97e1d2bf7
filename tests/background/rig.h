#pragma once
// What the background tests share: combat logs on disk, a window that keeps
// what the page would get, and the page's scripts read back as results and
// events.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/disk.h"
#include "core/json.h"
#include "core/ui.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace vd::test {

// Combat log text of at least 4 KiB (the list passes over smaller files),
// made different from every other by `tag`; with a place when one is given.
inline std::string combatLog(const std::string& tag, const std::string& place = "") {
  std::string s = "3/10 20:00:00.000  COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1\n";
  if (!place.empty()) s += "3/10 20:00:01.000  ZONE_CHANGE,409,\"" + place + "\",9\n";
  s += "3/10 20:00:02.000  SPELL_CAST_SUCCESS,Player-1,\"" + tag + "\",0x512,0x0\n";
  const std::string filler = "3/10 20:30:00.000  SPELL_DAMAGE,Player-1,\"A\",0x512,0x0\n";
  while (s.size() < 5000) s += filler;
  return s;
}

// What the page gets for a log that is gone: the system's own words.
inline std::string goneText(const std::string& path) {
#ifdef _WIN32
  return "stat " + path + ": " + std::string(disk::reasonOf(disk::meta(path).error(), "stat", path));
#else
  return "stat " + path + ": No such file or directory";
#endif
}

inline std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

// A game folder "_forever_" with its Logs folder.
struct Game {
  TempDir root;
  std::string wow = root / "_forever_";
  Game() { std::filesystem::create_directories(wow + "/Logs"); }
  std::string log(const std::string& name) const { return native(wow + "/Logs/" + name); }
  // Writes a log and gives it the modification time `mtime` (0: leave it).
  std::string put(const std::string& name, const std::string& text, std::int64_t mtime = 0) const {
    spit(log(name), text);
    if (mtime) setMtime(log(name), mtime);
    return log(name);
  }
  std::string putSv(const std::string& text, std::int64_t mtime) const {
    std::string dir = wow + "/WTF/Account/ACC/SavedVariables";
    std::filesystem::create_directories(dir);
    spit(dir + "/Valdrake.lua", text);
    setMtime(dir + "/Valdrake.lua", mtime);
    return dir + "/Valdrake.lua";
  }
};

// What the page got: answers by call id and events in order.
struct PageOut {
  std::map<std::int64_t, Json> results;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<Json> of(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& [n, v] : events)
      if (n == name) out.push_back(v);
    return out;
  }
};

inline PageOut readPage(const std::vector<std::string>& scripts) {
  PageOut out;
  const std::string res = "window.__res(", ev = "window.onGo && window.onGo(";
  for (const auto& js : scripts) {
    if (js.rfind(res, 0) == 0) {
      std::string inner = js.substr(res.size(), js.size() - res.size() - 1);
      auto comma = inner.find(',');
      out.results[std::stoll(inner.substr(0, comma))] = Json::parse(inner.substr(comma + 1));
    } else if (js.rfind(ev, 0) == 0) {
      Json pair = Json::parse("[" + js.substr(ev.size(), js.size() - ev.size() - 1) + "]");
      out.events.emplace_back(pair[0].get<std::string>(), pair[1]);
    }
  }
  return out;
}

// A window without a screen that runs each task at once on the caller's
// thread and keeps the scripts and notifications it is given.
class RecordingUi final : public Ui {
 public:
  void dispatch(std::function<void()> task) override { task(); }
  void runScript(const std::string& js) override {
    std::lock_guard lock(mu_);
    scripts_.push_back(js);
  }
  void present() override {}
  std::optional<std::string> pickFolder(const std::string&, const std::string&) override { return std::nullopt; }
  void notify(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mu_);
    notes_.push_back(title + ": " + text);
  }
  PageOut page() const {
    std::lock_guard lock(mu_);
    return readPage(scripts_);
  }
  std::vector<std::string> notes() const {
    std::lock_guard lock(mu_);
    return notes_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    scripts_.clear();
    notes_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> scripts_, notes_;
};

}  // namespace vd::test
