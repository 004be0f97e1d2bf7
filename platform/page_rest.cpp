#include "platform/page_rest.h"

#include <charconv>
#include <string_view>

#include "core/json.h"

namespace vd {

namespace {
constexpr std::string_view kAnswer = "window.__res(";
}  // namespace

bool PageRest::answerId(const std::string& js, std::int64_t& id) {
  if (!js.starts_with(kAnswer)) return false;
  const char* b = js.data() + kAnswer.size();
  auto [end, ec] = std::from_chars(b, js.data() + js.size(), id);
  return ec == std::errc() && end != b;
}

void PageRest::called(std::int64_t id, const std::string& method) {
  ++open_[id];
  if (method == "init") started_ = true;
  if (stage_ == Stage::returning && method == "init" && startId_ < 0) startId_ = id;
}

void PageRest::letGo(const std::string& kept) {
  stage_ = Stage::gone;
  started_ = false;
  startId_ = -1;
  open_.clear();
  // Only data crosses into the new page: the kept text read as JSON, written
  // afresh, and only its lists of names.
  back_.clear();
  auto j = jsonParse(kept);
  if (!j || !j->is_object()) return;
  Json out = Json::object();
  for (const char* key : {"sel", "unsel"}) {
    Json names = Json::array();
    if (j->contains(key) && (*j)[key].is_array())
      for (const auto& n : (*j)[key])
        if (n.is_string()) names.push_back(n);
    out[key] = names;
  }
  back_ = "window.__back && window.__back(" + jsonEncode(out) + ")";
}

std::vector<std::string> PageRest::route(const std::string& js) {
  std::int64_t id = 0;
  bool answer = answerId(js, id);
  if (answer) {
    if (auto it = open_.find(id); it != open_.end() && --it->second == 0) open_.erase(it);
  }
  switch (stage_) {
    case Stage::live:
      return {js};
    case Stage::gone:
      // An answer here is for a page that no longer exists.
      if (answer) return {};
      break;
    case Stage::returning:
      if (!answer) break;
      if (id != startId_) return {js};
      {
        // The new page has its start state: the kept selection, then what
        // came meanwhile, in order.
        std::vector<std::string> out{js};
        if (!back_.empty()) out.push_back(back_);
        out.insert(out.end(), held_.begin(), held_.end());
        held_.clear();
        back_.clear();
        startId_ = -1;
        stage_ = Stage::live;
        return out;
      }
  }
  held_.push_back(js);
  if (held_.size() > kMaxHeld) held_.pop_front();
  return {};
}

}  // namespace vd
