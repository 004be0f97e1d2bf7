/*
 * Reads the update manifest, compares dotted versions, downloads listed files with a size cap and
 * a SHA-256 check, and verifies Ed25519 signatures with libsodium. It also judges from a file's
 * header whether the file is an x86-64 program for Windows or Linux. fetchVersion GETs
 * "/api/version" and hands the body to parseManifest; download then fetches an entry's path from
 * the same origin. No function here keeps state between calls.
 */
#include "update/manifest.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

#include "core/base64.h"
#include "core/digest.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/json_read.h"
#include "server/http.h"
#include "update/release_key.h"

namespace vd {
namespace {

// One part of a dotted version: an optional sign and decimal digits, else 0.
std::int64_t versionPart(std::string_view p) {
  std::string_view digits = p;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Examples: "+7" gives 7, "-3" gives -3, while "7b", "" and a lone "-" give 0.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return 0;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Digits that overflow int64 make from_chars fail, so such a part also counts as 0.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return negative ? -v : v;
}

// Always returns at least one part: "1..2" gives "1", "" and "2", and "" gives one empty part,
// which versionPart reads as 0.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// A missing or null key gives an empty optional, not an error; only a present non-object fails.
Result<std::optional<verItem>> decodeItem(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::optional<verItem>();
  if (!it->is_object()) return fail(format("manifest: %s is not an object", {key}));
  verItem item;
  auto text = [&](const char* name, std::string& out) -> Error {
    auto f = it->find(name);
    if (f == it->end() || f->is_null()) return {};
    if (!f->is_string()) return Error::make(format("manifest: %s.%s is not a text", {key, name}));
    out = f->get<std::string>();
    return {};
  };
  // Pointers into item let one lambda fill all four text fields; the first field that is not a
  // string stops the decode. A missing field stays empty.
  for (auto [name, field] : {std::pair{"version", &item.Version}, std::pair{"url", &item.URL},
                             std::pair{"sha256", &item.SHA256}, std::pair{"sig", &item.Sig}})
    if (Error e = text(name, *field)) return fail(e);
  if (auto f = it->find("size"); f != it->end() && !f->is_null()) {
    // An unsigned value above INT64_MAX is refused so that get<std::int64_t> cannot wrap it to a
    // negative size. Negative integers are accepted.
    if (!f->is_number_integer() || (f->is_number_unsigned() && f->get<std::uint64_t>() > INT64_MAX))
      return fail(format("manifest: %s.size is not an integer", {key}));
    item.Size = f->get<std::int64_t>();
  }
  return item;
}

}  // namespace

Result<verInfo> parseManifest(std::string_view body) {
  auto read = jsonRead(body);
  if (!read) return fail(format("manifest: %v", {read.error()}));
  Json j = std::move(*read);
  if (!j.is_object()) return fail("manifest: not a JSON object");
  verInfo v;
  // Only these four keys are looked up, so unknown keys are ignored, and one bad entry fails the
  // whole manifest.
  for (auto [key, slot] : {std::pair{"uploader", &v.Uploader},
                            std::pair{"uploaderLinux", &v.UploaderLinux}, std::pair{"addon", &v.Addon}, std::pair{"lfg", &v.LFG}}) {
    auto item = decodeItem(j, key);
    if (!item) return fail(item.error());
    *slot = std::move(*item);
  }
  return v;
}

const char* programKey(ProgramSystem system) {
  return system == ProgramSystem::windowsX64 ? "uploader" : "uploaderLinux";
}

const std::optional<verItem>& programEntry(const verInfo& v, ProgramSystem system) {
  return system == ProgramSystem::windowsX64 ? v.Uploader : v.UploaderLinux;
}

namespace {

// Little-endian integers at `at`; 0 past the end.
std::uint32_t le(std::string_view b, std::size_t at, int bytes) {
  // The check uses subtraction so that at + bytes cannot overflow: with a size of 10, at 9 and 2
  // bytes, it returns 0.
  if (at > b.size() || b.size() - at < static_cast<std::size_t>(bytes)) return 0;
  std::uint32_t v = 0;
  // Bytes are folded from the last one down, so the first byte ends up least significant: 0x64
  // then 0x86 gives 0x8664.
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The header's kind in a few words, for the reason of a refusal.
std::string kindOf(std::string_view f) {
  if (f.starts_with("\x7f" "ELF")) {
    // Byte 4 is the ELF class; 2 means 64-bit.
    std::string cls = f.size() > 4 && f[4] == 2 ? "64-bit" : "32-bit";
    return format("an ELF file (%s, machine %d)", {cls, le(f, 18, 2)});
  }
  if (f.starts_with("MZ")) return "a Windows program of another kind";
  if (f.starts_with("#!")) return "a script";
  return "not a program file";
}

std::string notWindowsX64(std::string_view f) {
  if (!f.starts_with("MZ")) return kindOf(f);
  // The DOS header's field at 0x3c gives the PE header's offset. Values below 0x40 point into the
  // DOS header itself. Checking pe > size first keeps substr from throwing, and a header that
  // starts too near the end compares unequal.
  std::uint32_t pe = le(f, 0x3c, 4);
  if (pe < 0x40 || pe > f.size() || f.substr(pe, 4) != std::string_view("PE\0\0", 4))
    return "an MZ file without a PE header";
  std::size_t coff = pe + 4;
  // The COFF fields sit at fixed offsets: machine at +0, optional header size at +16,
  // characteristics at +18. The optional header's magic follows the COFF header at +20.
  std::uint32_t machine = le(f, coff, 2), optSize = le(f, coff + 16, 2), flags = le(f, coff + 18, 2),
                magic = le(f, coff + 20, 2);
  if (machine != 0x8664) return format("a Windows program for machine %d, not x86-64", {machine});
  // An optional header shorter than 2 bytes cannot hold the magic that was just read.
  if (optSize < 2 || magic != 0x20b) return "not a PE32+ program";
  // Flag 0x0002 marks an executable image and 0x2000 a library; an object file lacks the first
  // flag.
  if (!(flags & 0x0002) || (flags & 0x2000)) return "a PE32+ file that is not a program (a library or an object)";
  return "";
}

std::string notLinuxX64(std::string_view f) {
  if (!f.starts_with("\x7f" "ELF")) return kindOf(f);
  // 64 bytes is the ELF64 header size; bytes 4 and 5 are the class and the byte order.
  if (f.size() < 64) return "a cut-off ELF header";
  if (f[4] != 2 || f[5] != 1) return "an ELF file that is not 64-bit little-endian";
  std::uint32_t type = le(f, 16, 2), machine = le(f, 18, 2);
  if (machine != 62) return format("an ELF file for machine %d, not x86-64", {machine});
  // 2: a fixed-address program; 3: a position-independent one (or a library).
  if (type != 2 && type != 3) return "an ELF file that is not a program";
  return "";
}

}  // namespace

std::string notAProgramFor(std::string_view file, ProgramSystem system) {
  return system == ProgramSystem::windowsX64 ? notWindowsX64(file) : notLinuxX64(file);
}

Result<verInfo> fetchVersion(const Config& c) {
  // A status other than 200 is reported before the body is looked at, and a body read error fails
  // even after a 200.
  auto r = request(Endpoint::of(c), {.method = "GET", .path = "/api/version", .timeout = std::chrono::seconds(30)});
  if (!r) return fail(r.error());
  if (r->status != 200) return fail(httpError(r->status));
  if (r->bodyError) return fail(r->bodyError);
  return parseManifest(r->body);
}

bool newer(std::string_view a, std::string_view b) {
  auto pa = splitDots(a), pb = splitDots(b);
  // Missing parts count as 0, so "1.0" and "1" are equal and give false. "1.10" is newer than
  // "1.9" because 10 > 9.
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    std::int64_t x = i < pa.size() ? versionPart(pa[i]) : 0;
    std::int64_t y = i < pb.size() ? versionPart(pb[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

Result<std::string> download(const Config& c, const std::optional<verItem>& item, std::int64_t limit) {
  // The path is appended to the origin as it is: one that does not begin
  // with "/" (".evil.example/x", "@host/x") would name another host, and the
  // upload key would go there with the request.
  if (!item || item->URL.empty() || item->URL[0] != '/' || item->SHA256.size() != 64) return fail(errs::nodl);
  std::string data;
  const auto cap = static_cast<std::size_t>(limit);
  Request req{.method = "GET", .path = item->URL, .timeout = std::chrono::seconds(600)};
  // Keep at most limit + 1 bytes, so an oversized body is never read to its end.
  req.sink = [&data, cap](std::string_view chunk) -> Error {
    // The sink stores only up to cap + 1 bytes, so cap + 1 - size never underflows. With cap 10
    // and 8 bytes held, a 5-byte chunk adds 3; the size is then 11, and toobig stops the read.
    data.append(chunk.substr(0, cap + 1 - data.size()));
    return data.size() > cap ? errs::toobig : Error();
  };
  auto r = request(Endpoint::of(c), req);
  if (!r) return fail(r.error());
  if (r->status != 200) return fail(httpError(r->status));
  if (r->bodyError) return fail(r->bodyError);
  // A body of exactly limit bytes passes, while limit + 1 fails here as well.
  if (data.size() > cap) return fail(errs::toobig);
  std::string want = item->SHA256;
  // The manifest's digest may be in either case, so it is lowered before it is compared with
  // sha256Hex's text.
  std::transform(want.begin(), want.end(), want.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (sha256Hex(data) != want) return fail(errs::badsum);
  return data;
}

// The key must decode to exactly crypto_sign_PUBLICKEYBYTES and the trimmed signature to
// crypto_sign_BYTES. Every failure, including sodium_init, returns badsig, so a malformed key
// cannot be told apart from a wrong signature.
Error verifySigWith(std::string_view data, std::string_view sig, std::string_view publicKeyB64) {
  auto key = fromBase64(publicKeyB64);
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) return errs::badsig;
  auto raw = fromBase64(trim(sig));
  if (!raw || raw->size() != crypto_sign_BYTES) return errs::badsig;
  if (sodium_init() < 0) return errs::badsig;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(raw->data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                  reinterpret_cast<const unsigned char*>(key->data())) != 0)
    return errs::badsig;
  return {};
}

Error verifySig(std::string_view data, std::string_view sig) {
  // The first trusted key that verifies accepts the data; an empty key list always gives badsig.
  for (std::string_view key : trustedKeys())
    if (!verifySigWith(data, sig, key)) return {};
  return errs::badsig;
}

}  // namespace vd
