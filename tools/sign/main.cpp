// valdrake-sign: the release key and the signatures of program builds.
//   valdrake-sign keygen SECRET_FILE        new key pair; writes the secret
//                                           (base64 seed, mode 0600), prints the public key
//   valdrake-sign pub SECRET_FILE           prints the public key
//   valdrake-sign sign SECRET_FILE FILE     prints the base64 signature of FILE
//   valdrake-sign entry SECRET_FILE FILE VERSION URL
//                                           prints a manifest entry for FILE
//   valdrake-sign verify PUBLIC_KEY FILE SIG
// The secret file never belongs in the repository.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/files.h"
#include "core/json.h"
#include "tools/sign/signing.h"

namespace {

int usage() {
  std::fputs(
      "usage: valdrake-sign keygen SECRET_FILE | pub SECRET_FILE | sign SECRET_FILE FILE |\n"
      "       entry SECRET_FILE FILE VERSION URL | verify PUBLIC_KEY FILE SIG\n",
      stderr);
  return 2;
}

int failWith(const std::string& msg) {
  std::fprintf(stderr, "valdrake-sign: %s\n", msg.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vd;
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty() || sodium_init() < 0) return usage();
  const std::string& cmd = a[0];

  if (cmd == "keygen" && a.size() == 2) {
    if (entryExists(a[1])) return failWith(a[1] + " exists; not overwriting a key");
    auto kp = sign::generate();
    // O_EXCL: a second keygen must never replace the release key.
    int fd = ::open(a[1].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return failWith("cannot create " + a[1]);
    std::string line = kp.secretB64 + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) return failWith("cannot write " + a[1]);
    std::printf("%s\n", kp.publicB64.c_str());
    return 0;
  }
  if (cmd == "verify" && a.size() == 4) {
    auto data = readFile(a[2]);
    if (!data) return failWith(data.error().text());
    if (!sign::verify(a[1], *data, a[3])) return failWith("bad signature");
    std::puts("ok");
    return 0;
  }
  if (a.size() < 2) return usage();
  auto secret = readFile(a[1]);
  if (!secret) return failWith(secret.error().text());
  auto kp = sign::fromSecret(*secret);
  if (!kp) return failWith("not a key file: " + a[1]);

  if (cmd == "pub" && a.size() == 2) {
    std::printf("%s\n", kp->publicB64.c_str());
    return 0;
  }
  if ((cmd == "sign" && a.size() == 3) || (cmd == "entry" && a.size() == 5)) {
    auto data = readFile(a[2]);
    if (!data) return failWith(data.error().text());
    std::string sig = sign::signB64(*kp, *data);
    if (cmd == "sign") {
      std::printf("%s\n", sig.c_str());
      return 0;
    }
    Json entry = {{"version", a[3]},
                  {"url", a[4]},
                  {"sha256", sha256Hex(*data)},
                  {"size", static_cast<std::int64_t>(data->size())},
                  {"sig", sig}};
    std::printf("%s\n", entry.dump().c_str());
    return 0;
  }
  return usage();
}
