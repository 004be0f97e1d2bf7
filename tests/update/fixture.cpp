#include "tests/update/fixture.h"

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/digest.h"
#include "tools/sign/signing.h"
#include "tests/update/test_key.h"

namespace vd::test {
namespace fs = std::filesystem;

std::string makeZip(const std::vector<ZipEntry>& entries) {
  // The archive goes through a file because zip_open takes a path; t removes that file once its
  // bytes have been read back at the end.
  TempDir t;
  std::string path = t / "p.zip";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open");
  for (const auto& e : entries) {
    zip_int64_t idx;
    // A trailing '/' marks a folder entry, which zip_dir_add gets under the name without that
    // slash.
    if (e.name.ends_with('/')) {
      idx = zip_dir_add(z, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The archive copies the data when it is written out at zip_close.
      zip_source_t* s = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      // ZIP_FL_OVERWRITE lets a later entry of the same name replace an earlier one instead of
      // failing.
      idx = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // A source that zip_file_add refused is still the caller's to free; an accepted one belongs
      // to the archive.
      if (idx < 0) zip_source_free(s);
    }
    if (idx < 0) throw std::runtime_error("zip add " + e.name);
    if (e.stored) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    // The upper 16 bits of Unix external attributes hold the mode: 040755 is a directory with
    // rwxr-xr-x, so the entry reads as a folder whatever its name.
    if (e.dirAttr)
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, (040755u) << 16);
  }
  // Only zip_close writes the archive out, so the file is complete only after it succeeds.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  return slurp(path);
}

std::string package(const std::string& name, const std::string& version) {
  // For example package("A", "1.0") holds A/A.toc with "## Version: 1.0" and A/core.lua printing
  // "A 1.0".
  return makeZip({{name + "/" + name + ".toc", "## Interface: 11200\n## Title: " + name + "\n## Version: " + version + "\n"},
                  {name + "/core.lua", "print('" + name + " " + version + "')\n"}});
}

void put(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  spit(path, data);
}

std::string programHeader(bool windows, unsigned machine) {
  auto put16 = [](std::string& b, std::size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8 & 0xff);
  };
  if (!windows) {
    std::string b(64, '\0');
    // The literal is split because "\x7fELF" would read \x7fE as one hex escape; the three bytes
    // after the magic mark a 64-bit, little-endian, version 1 file.
    b.replace(0, 7, "\x7f" "ELF\x02\x01\x01");
    put16(b, 16, 3);  // a position-independent program
    put16(b, 18, machine ? machine : 62);
    return b;
  }
  std::string b(0x200, '\0');
  b.replace(0, 2, "MZ");
  // Offset 0x3c holds where the PE header starts, here 0x40, right after the MZ part.
  b[0x3c] = 0x40;
  // A four-byte string is built first: as a plain literal, replace would copy only up to the first
  // NUL, two bytes, and shrink the buffer by two.
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  // The file header follows the four-byte signature, so its machine field sits at 0x44 and the
  // fields below at fixed offsets from it.
  put16(b, 0x44, machine ? machine : 0x8664);
  put16(b, 0x54, 240);     // size of the optional header
  put16(b, 0x56, 0x0022);  // an executable image, large addresses
  put16(b, 0x58, 0x20b);   // PE32+
  return b;
}

std::string testSig(const std::string& data) {
  return sign::signB64(sign::fromSeed(kTestSeed), data);
}

UpdateEnv::UpdateEnv() {
  StandinOptions o;
  o.updatesDir = updates.path();
  server.emplace(o);
  for (const auto& [k, v] : server->clientEnv()) setEnv(k, v);
  // An empty manifest is written at once, so the server has a listing before any serve.
  writeManifest();
}

void UpdateEnv::serve(const std::string& key, const std::string& file, const std::string& content,
                      const std::string& version, const Json& extra) {
  spit(updates / file, content);
  Json entry = {{"version", version}, {"url", "/updates/" + file}, {"sha256", sha256Hex(content)},
                {"size", content.size()}};
  for (auto it = extra.begin(); it != extra.end(); ++it) entry[it.key()] = it.value();
  manifest[key] = entry;
  writeManifest();
}

void UpdateEnv::unlist(const std::string& key) {
  manifest.erase(key);
  writeManifest();
}

void UpdateEnv::writeManifest() { spit(updates / "manifest.json", manifest.dump()); }

std::unique_ptr<Config> UpdateEnv::config(bool withWow) const {
  return Config::fromJson(Json{{"server", origin()}, {"wow", withWow ? game.path() : ""}}.dump());
}

std::size_t UpdateEnv::downloads() {
  std::size_t n = 0;
  for (const auto& r : server->requests())
    if (r["path"].get<std::string>().starts_with("/updates/")) ++n;
  return n;
}

std::vector<std::string> UpdateEnv::leftovers() const {
  std::vector<std::string> out;
  // No AddOns folder means nothing was left behind, and it keeps directory_iterator from throwing.
  if (!fs::exists(addons())) return out;
  // Only the top level is scanned, so names inside an addon's own folder are not reported.
  for (const auto& e : fs::directory_iterator(addons())) {
    std::string n = e.path().filename().string();
    if (n.starts_with(".vdr-new-") || n.ends_with(".vdr-old")) out.push_back(n);
  }
  return out;
}

}  // namespace vd::test
