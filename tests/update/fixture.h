#pragma once
// A stand-in server with an updates folder, a game folder and the settings
// that point at both, for the update tests.
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/json.h"
#include "tests/standin/standin_process.h"
#include "tests/support/tempdir.h"

namespace vd::test {

struct ZipEntry {
  std::string name;
  std::string data;
  bool dirAttr = false;  // a folder by its attributes only (no trailing "/")
  bool stored = false;   // kept uncompressed, so tests can damage its bytes
};
// A zip archive of the entries, in order.
std::string makeZip(const std::vector<ZipEntry>& entries);
// A minimal package: <name>/<name>.toc with that version and one Lua file.
std::string package(const std::string& name, const std::string& version);
// A text file of that content at path, parents created.
void put(const std::string& path, const std::string& data);
// The first bytes of a program file for `windows` (PE32+) or Linux (ELF),
// x86-64 unless `machine` names another processor (the header's own number);
// enough for the header check, too little to start.
std::string programHeader(bool windows, unsigned machine = 0);
// The base64 signature of data by the test key.
std::string testSig(const std::string& data);

class UpdateEnv {
 public:
  UpdateEnv();
  std::string origin() const { return server->origin(); }
  // Serves `data` as updates/<file> and lists it under `key` of the manifest;
  // extra fields (sha256, sig, url, …) replace the computed ones.
  void serve(const std::string& key, const std::string& file, const std::string& data, const std::string& version,
             const Json& extra = Json::object());
  void unlist(const std::string& key);
  // Settings pointing at the stand-in and the game folder ("" for none).
  std::unique_ptr<Config> config(bool withWow = true) const;
  std::string addons() const { return game / "Interface/AddOns"; }
  // Requests for update files (below /updates/) so far.
  std::size_t downloads();
  // Names in the AddOns folder that an install leaves behind when it should not.
  std::vector<std::string> leftovers() const;

  DataDir data;
  TempDir updates, game;
  std::optional<Standin> server;
  Json manifest = Json::object();

 private:
  void writeManifest();
};

}  // namespace vd::test
