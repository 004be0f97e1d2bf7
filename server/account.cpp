#include "server/account.h"

#include <optional>

#include "core/activity_log.h"
#include "core/json.h"
#include "server/http.h"

namespace vd {

namespace {

std::string stringField(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool boolField(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

struct KeyCheck {
  bool ok = false;
  std::string user;
};

// The key-check record, or nullopt when the body does not decode into it: a
// field of another kind ("ok": "true") fails the decoding, where null and
// missing fields leave the defaults.
std::optional<KeyCheck> keyCheckRecord(const Json& body) {
  if (body.is_null()) return KeyCheck{};
  if (!body.is_object()) return std::nullopt;
  KeyCheck k;
  if (auto it = body.find("ok"); it != body.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    k.ok = it->get<bool>();
  }
  if (auto it = body.find("user"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    k.user = it->get<std::string>();
  }
  return k;
}

}  // namespace

Result<std::string> checkKey(const Config& c) {
  auto r = request(Endpoint::of(c), {.method = "GET", .path = "/api/upload", .timeout = std::chrono::seconds(30)});
  if (!r) return fail(r.error());
  if (r->status == 401) return std::string();
  if (r->status != 200) return fail(httpError(r->status));
  auto body = answerJson(*r);
  auto rec = body ? keyCheckRecord(*body) : std::nullopt;
  if (!rec) return fail(httpError(200));
  if (!rec->ok) return std::string();
  return rec->user;
}

LoginResult login(Config& c, const std::string& user, const std::string& password) {
  // A login never carries the stored key: only the origin is taken along.
  Endpoint to{c.Server(), ""};
  std::string form = "password=" + queryEscape(password) + "&username=" + queryEscape(user);
  auto r = request(to, {.method = "POST",
                        .path = "/api/login",
                        .contentType = "application/x-www-form-urlencoded",
                        .timeout = std::chrono::seconds(60),
                        .body = std::move(form)});
  if (!r) return {"", 0, r.error()};
  // Whatever could be read is used; a body that is not JSON counts as refused.
  Json body = jsonParse(r->body).value_or(Json::object());
  if (!body.is_object()) body = Json::object();
  std::string key = stringField(body, "key");
  if (!boolField(body, "ok") || key.empty()) return {"", r->status, {}};
  std::string name = stringField(body, "user");
  c.setUser(name);
  c.setKey(key);
  c.save();
  return {name, r->status, {}};
}

void logoutKey(const Config& c) {
  Endpoint to = Endpoint::of(c);
  if (to.key.empty()) return;
  auto r = request(to, {.method = "POST", .path = "/api/logout", .timeout = std::chrono::seconds(15)});
  if (!r)
    logf("kijelentkezés a szerveren: %v", r.error());
  else
    logf("kijelentkezés a szerveren: HTTP %d", r->status);
}

}  // namespace vd
