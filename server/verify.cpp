/*
 * Asks the server about character verification. With no files it sends a GET, and otherwise it
 * streams the files as a multipart POST. Any reply other than a JSON object is turned into an
 * error.
 */
#include "server/verify.h"

#include <memory>

#include "savedvars/files.h"
#include "server/http.h"
#include "server/multipart.h"

namespace vd {

Result<Json> verify(const Config& c, const std::vector<std::string>& svPaths) {
  Result<Response> r;
  if (svPaths.empty()) {
    r = request(Endpoint::of(c), {.method = "GET", .path = "/api/verify", .timeout = std::chrono::seconds(30)});
  } else {
    auto form = std::make_shared<MultipartStream>();
    for (const auto& path : svPaths)
      form->addLazyPart("sv", "Valdrake.lua", "application/octet-stream", [path]() -> std::optional<std::string> {
        auto bytes = readSV(path);
        if (!bytes) return std::nullopt;  // an unreadable file is left out
        return std::move(*bytes);
      });
    r = request(Endpoint::of(c), {.method = "POST",
                                  .path = "/api/verify",
                                  .contentType = form->contentType(),
                                  .timeout = std::chrono::seconds(180),
                                  .stream = readFrom(form)});
  }
  if (!r) return fail(r.error());
  // An expired login gives a fixed two-language message instead of the status error.
  if (r->status == 401) return fail("a belépés lejárt – lépj ki és be (Beállítások) / login expired – log out and in");
  auto body = answerJson(*r);
  if (!body || !body->is_object()) return fail(httpError(r->status));
  return std::move(*body);
}

}  // namespace vd
