#include "server/account.h"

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

}  // namespace

Result<std::string> checkKey(const Config& c) {
  auto r = request(Endpoint::of(c), {.method = "GET", .path = "/api/upload", .timeout = std::chrono::seconds(30)});
  if (!r) return fail(r.error());
  if (r->status == 401) return std::string();
  if (r->status != 200) return fail(httpError(r->status));
  auto body = r->bodyError ? std::nullopt : jsonParse(r->body);
  if (!body || !body->is_object()) return fail(httpError(200));
  if (!boolField(*body, "ok")) return std::string();
  return stringField(*body, "user");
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
