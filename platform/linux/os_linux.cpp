// Linux form of the operating-system services of core/os.h.
// Implements: the program's own path (/proc/self/exe), the home and
// configuration folders (XDG), the interface language from LC_ALL,
// LC_MESSAGES or LANG, the running programs' names (/proc), opening a link
// (xdg-open) and starting a program (posix_spawn, reaped on a thread of
// processTasks()), start with the session as the XDG autostart entry, and
// sealing bytes for this user with a wrapping key kept in the user's keyring
// (libsecret; libsodium's secretbox), the keyring asked once per run with a
// four-second limit.
// Leaves out: the single-instance lock (single_instance.cpp), file access
// (posix/disk_posix.cpp), desktop portals (a sandboxed build would open links
// and reach the keyring through them), and process lists without /proc.
#include <dirent.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "core/disk.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/os.h"
#include "core/tasks.h"

extern char** environ;

namespace vd::os {

namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

pid_t spawnDetached(const std::string& file, const std::vector<std::string>& args, bool searchPath) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(file.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = searchPath ? posix_spawnp(&pid, file.c_str(), nullptr, nullptr, argv.data(), environ)
                      : posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return -1;
  // Reap it in the background so that no zombie stays behind. Without a
  // thread for that (logged) it stays a zombie until this program ends.
  (void)processTasks().start("reaping " + file, [pid] { waitpid(pid, nullptr, 0); });
  return pid;
}

// --- the wrapping key kept in the user's keyring ---

const SecretSchema* wrapSchema() {
  static const SecretSchema schema = {
      "eu.valdrake.Uploader.KeyWrap",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

constexpr const char* kPurpose = "upload-key-wrap";
constexpr auto kKeyringWait = std::chrono::seconds(4);

using WrapKey = Result<std::string>;

// Looks the wrapping key up, making and storing a new one when the keyring
// has none. Runs on a worker thread so that a keyring that never answers
// costs the caller a few seconds at most.
WrapKey fetchWrapKey(GCancellable* cancel, bool create) {
  GError* err = nullptr;
  gchar* found = secret_password_lookup_sync(wrapSchema(), cancel, &err, "purpose", kPurpose, nullptr);
  if (err) {
    Error e = Error::wrap(errs::keyringUnavailable, err->message);
    g_error_free(err);
    return fail(e);
  }
  if (found) {
    std::string b64 = found;
    secret_password_free(found);
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), b64.data(), b64.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != key.size())
      return fail(Error::wrap(errs::keyringUnavailable, "damaged wrapping key"));
    return key;
  }
  if (!create) return fail(Error::wrap(errs::keyringUnavailable, "no wrapping key for this user"));
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  std::string b64(sodium_base64_encoded_len(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  if (!secret_password_store_sync(wrapSchema(), SECRET_COLLECTION_DEFAULT, "Valdrake Uploader key protection",
                                  b64.c_str(), cancel, &err, "purpose", kPurpose, nullptr)) {
    Error e = Error::wrap(errs::keyringUnavailable, err ? err->message : "store failed");
    if (err) g_error_free(err);
    return fail(e);
  }
  return key;
}

// The wrapping key once read: the keyring is asked once per run, not on
// every seal or open (it may take seconds, or not answer at all). One
// question at a time, so two first seals cannot store two different keys.
std::mutex wrapMu;
std::optional<std::string> wrapCached;

WrapKey askKeyring(bool create);

WrapKey wrapKey(bool create) {
  std::lock_guard lock(wrapMu);
  if (wrapCached) return *wrapCached;
  WrapKey k = askKeyring(create);
  if (k) wrapCached = *k;
  return k;
}

WrapKey askKeyring(bool create) {
  if (sodium_init() < 0) return fail("libsodium unavailable");
  GCancellable* cancel = g_cancellable_new();
  auto task = std::make_shared<std::packaged_task<WrapKey()>>([cancel, create] {
    WrapKey k = fetchWrapKey(cancel, create);
    g_object_unref(cancel);
    return k;
  });
  auto result = task->get_future();
  g_object_ref(cancel);
  if (Error e = processTasks().start("keyring", [task] { (*task)(); })) {
    // Never ran: both references are still ours.
    g_object_unref(cancel);
    g_object_unref(cancel);
    return fail(Error::wrap(errs::keyringUnavailable, e.text()));
  }
  if (result.wait_for(kKeyringWait) != std::future_status::ready) {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    return fail(Error::wrap(errs::keyringUnavailable, "no answer"));
  }
  g_object_unref(cancel);
  return result.get();
}

}  // namespace

std::string exePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string homeDir() { return envOr("HOME"); }

std::string envVar(const std::string& name) { return envOr(name.c_str()); }

std::string userConfigDir() {
  std::string x = envOr("XDG_CONFIG_HOME");
  if (!x.empty() && x[0] == '/') return x;
  std::string home = homeDir();
  return home.empty() ? "" : home + "/.config";
}

bool uiLanguageHungarian() {
  // The system resolves the message language from the first that is set.
  std::string loc;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    loc = envOr(name);
    if (!loc.empty()) break;
  }
  std::string lang = loc.substr(0, loc.find_first_of("_.@"));
  return lang == "hu";
}

std::optional<std::vector<std::string>> processNames() {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir.get())) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
    std::string first;
    if (!f || !std::getline(f, first, '\0') || first.empty()) continue;
    // A Windows program under Wine shows as its .exe path, with either slash.
    auto cut = first.find_last_of("/\\");
    names.push_back(cut == std::string::npos ? first : first.substr(cut + 1));
  }
  return names;
}

void openBrowser(const std::string& link) { spawnDetached("xdg-open", {link}, true); }

bool startProgram(const std::string& exe, const std::vector<std::string>& args) {
  return spawnDetached(exe, args, false) > 0;
}

// Libraries are found the ELF way; there is no search order to narrow.
bool strictLoadingAvailable() { return false; }
bool enableStrictLoading() { return false; }

// Transparent huge pages for the pages that hold the buffer: the kernel
// backs each 2 MiB step of them with one large page where it has one free.
// The advice covers whole pages, so a buffer of its own mapping (as malloc
// gives large ones) stays one mapping that realloc can still move whole.
void adviseLargeFill(void* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
  if (n < (std::size_t{4} << 20)) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto b = reinterpret_cast<std::uintptr_t>(p);
  if (page == 0 || (page & (page - 1)) != 0 || b > UINTPTR_MAX - n - page) return;
  const std::uintptr_t lo = b & ~(page - 1), hi = (b + n + page - 1) & ~(page - 1);
  (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

// Start with the session: the XDG autostart entry, named like the program's
// desktop entry.
SessionEntryForm sessionEntryForm() { return SessionEntryForm::desktopEntry; }

std::string sessionEntryPlace() {
  std::string dir = userConfigDir();
  if (dir.empty()) return {};
  return joinPath(joinPath(dir, "autostart"), "valdrake-uploader.desktop");
}

Error setStartWithSession(const std::optional<std::string>& entry) {
  const std::string path = sessionEntryPlace();
  if (path.empty()) return Error::make("autostart folder unknown: neither XDG_CONFIG_HOME nor HOME is set");
  if (!entry) {
    (void)disk::remove(path);  // a missing entry is already removed
    return {};
  }
  if (Error e = makeDirs(parentPath(path))) return e;
  return replaceFile(path, *entry, 0644);
}

Result<std::string> sealForUser(std::string_view plain) {
  auto key = wrapKey(true);
  if (!key) return fail(key.error());
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  return out;
}

Result<std::string> openForUser(std::string_view sealed) {
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return fail("bad dpapi blob");
  auto key = wrapKey(false);
  if (!key) return fail(key.error());
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string out(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), nonce + crypto_secretbox_NONCEBYTES,
                                      sealed.size() - crypto_secretbox_NONCEBYTES, nonce,
                                      reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return fail("the key was sealed for another user or is damaged");
  return out;
}

}  // namespace vd::os
