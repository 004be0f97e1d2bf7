#pragma once
// The update manifest on the stats server and the checked downloads of the
// files it lists. Nothing here keeps state or writes to disk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/error.h"

namespace vd {

// One manifest entry: the newest build of one thing.
struct verItem {
  std::string Version;  // dotted decimal
  std::string URL;      // a path below Config.Server
  std::string SHA256;   // 64 hex digits, either case
  std::int64_t Size = 0;
  std::string Sig;      // base64 Ed25519 signature; only the program's entry has one
};

// The manifest; an entry missing or null in the JSON is absent here.
// "uploader" is the Windows program, "uploaderLinux" the Linux one (older
// readers ignore that key).
struct verInfo {
  std::optional<verItem> Uploader, UploaderLinux, Addon, LFG;
};

// The systems a program file can be made for.
enum class ProgramSystem { windowsX64, linuxX64 };
#ifdef _WIN32
inline constexpr ProgramSystem kOwnSystem = ProgramSystem::windowsX64;
#else
inline constexpr ProgramSystem kOwnSystem = ProgramSystem::linuxX64;
#endif
// The manifest key of the program for `system`.
const char* programKey(ProgramSystem system = kOwnSystem);
// The manifest's entry of the program for `system`; never the other system's.
const std::optional<verItem>& programEntry(const verInfo& v, ProgramSystem system = kOwnSystem);
// Why `file` is not a program the system can start (judged by its header:
// PE32+ x86-64 for Windows, ELF x86-64 for Linux); "" when it is one.
std::string notAProgramFor(std::string_view file, ProgramSystem system = kOwnSystem);

// Download limits of the callers.
inline constexpr std::int64_t kPackageLimit = 20971520;   // 20 MiB
inline constexpr std::int64_t kProgramLimit = 67108864;   // 64 MiB

// Decodes a manifest text (unknown keys ignored).
Result<verInfo> parseManifest(std::string_view body);
// GET "/api/version".
Result<verInfo> fetchVersion(const Config& c);
// True when dotted version a is strictly newer than b.
bool newer(std::string_view a, std::string_view b);
// The entry's file, at most `limit` bytes, with its digest checked. "nodl"
// for an absent entry, a URL that is not a path from "/" or a digest that is
// not 64 characters.
Result<std::string> download(const Config& c, const std::optional<verItem>& item, std::int64_t limit);
// No error when `sig` is a valid signature of `data` by a trusted key; else "badsig".
Error verifySig(std::string_view data, std::string_view sig);
// The same check against one public key (standard base64, 32 bytes).
Error verifySigWith(std::string_view data, std::string_view sig, std::string_view publicKeyB64);

}  // namespace vd
