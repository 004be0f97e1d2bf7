#pragma once
// The page of a window resting hidden in the tray may be let go (the web view
// and its helper processes end) and loaded afresh when the window is shown.
// PageRest decides what crosses over: the scripts meant for the page while it
// is gone, held and run in order once the new page has its start state; the
// answers to calls of the old page, dropped; and the state the old page kept
// (its selection), handed to the new page first. No window system here.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace vd {

class PageRest {
 public:
  enum class Stage { live, gone, returning };

  Stage stage() const { return stage_; }
  // The page may be let go: it has started (called "init"; one still loading
  // would be cut off before it knows its state) and waits for no answer.
  bool mayLetGo() const { return started_ && open_.empty(); }
  // Calls of the page not answered yet (a page put to sleep keeps its state,
  // so one still loading may sleep, but not one waiting for an answer).
  bool waiting() const { return !open_.empty(); }
  // The page called `method` with answer id `id`.
  void called(std::int64_t id, const std::string& method);
  // The view was let go; `kept` is what the page's __keep gave (JSON text).
  void letGo(const std::string& kept);
  // A fresh page is loading into a new view.
  void returning() { stage_ = Stage::returning; }
  // The scripts to run now for `js`, meant for the page: none while it is
  // held or dropped, else `js` and after it what was held.
  std::vector<std::string> route(const std::string& js);
  // How many scripts wait for the page.
  std::size_t held() const { return held_.size(); }

  // Kept scripts beyond this many drop the oldest: the page lists everything
  // afresh on return, so only the latest events matter.
  static constexpr std::size_t kMaxHeld = 4096;

 private:
  static bool answerId(const std::string& js, std::int64_t& id);

  Stage stage_ = Stage::live;
  std::map<std::int64_t, int> open_;  // answer id -> calls waiting with it
  bool started_ = false;              // this page has called "init"
  std::int64_t startId_ = -1;         // the new page's "init" call
  std::string back_;                  // the script that hands back the kept state
  std::deque<std::string> held_;
};

}  // namespace vd
