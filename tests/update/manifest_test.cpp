// The manifest, checked downloads and the signature check, against the
// stand-in server's manifest and files.
#include <gtest/gtest.h>
#include <sodium.h>

#include "core/errors.h"
#include "core/os.h"
#include "tests/update/fixture.h"
#include "tests/update/test_key.h"
#include "core/digest.h"
#include "tools/sign/signing.h"
#include "update/manifest.h"
#include "update/release_key.h"

namespace vd {
namespace {

// The test key's signature of data cut to n bytes, in base64.
std::string cutSig(const std::string& data, std::size_t n) {
  // Signs the whole data, then encodes only the first n of the 64 signature bytes: n = 63 gives a
  // signature one byte short, n = 64 the whole one.
  auto kp = sign::fromSeed(test::kTestSeed);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       reinterpret_cast<const unsigned char*>(kp.secret.data()));
  // The encoded length counts a closing NUL: 64 bytes need 4 × 22 + 1 = 89, which pop_back trims
  // to 88 characters.
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), sig, n, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// The table expects components compared as numbers rather than text (1.10 above 1.9), trailing
// zeros counted as equal (1.0 and 1.0.0 neither newer), a leading '+' accepted, and a side that
// has a leading blank or minus, a letter or a 20-digit number to give false.
TEST(Newer, ComparesDottedVersions) {
  struct Case {
    const char *a, *b;
    bool want;
  } cases[] = {
      {"1.10", "1.9", true},     {"1.0.1", "1.0", true},    {"1.0", "1.0.0", false},  {"1.0.0", "1.0", false},
      {"1.0", "1.0", false},     {"2.0-beta", "1.9", true}, {"1.0-beta", "1.0", false}, {"", "0", false},
      {"1.9", "1.10", false},    {"2", "1.99.99", true},    {"+2", "1", true},        {"-1", "0", false},
      {" 1", "0", false},        {"1.a", "1.0", false},     {"99999999999999999999", "1", false},
      {"1.1", "1.0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(newer(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// Each system reads its own manifest key, so a manifest with only "uploader" leaves the Linux
// build with no entry.
TEST(Manifest, EachSystemReadsItsOwnProgramEntry) {
  auto v = parseManifest(R"({"uploader": {"version": "2.0", "url": "/w.exe"},
                             "uploaderLinux": {"version": "3.0", "url": "/l"}})");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(programEntry(*v, ProgramSystem::windowsX64)->URL, "/w.exe");
  EXPECT_EQ(programEntry(*v, ProgramSystem::linuxX64)->URL, "/l");
  EXPECT_STREQ(programKey(ProgramSystem::windowsX64), "uploader");
  EXPECT_STREQ(programKey(ProgramSystem::linuxX64), "uploaderLinux");
  // A manifest of before: the Linux build finds nothing for itself.
  auto old = parseManifest(R"({"uploader": {"version": "2.0", "url": "/w.exe"}})");
  ASSERT_TRUE(old);
  EXPECT_TRUE(programEntry(*old, ProgramSystem::windowsX64));
  EXPECT_FALSE(programEntry(*old, ProgramSystem::linuxX64));
}

TEST(ProgramHeader, OnlyTheSystemsOwnKindPasses) {
  using S = ProgramSystem;
  const std::string pe = test::programHeader(true), elf = test::programHeader(false);
  // Each variant changes one field of a valid header, so that one check fails and its reason can
  // be matched.
  std::string dll = pe;
  // Byte 0x57 is the high byte of the characteristics word, so 0x0022 becomes 0x2022.
  dll[0x57] = 0x20;  // the library flag
  std::string pe32 = pe;
  // Bytes 0x58 and 0x59 make the magic 0x010b, little-endian, in place of 0x020b.
  pe32[0x58] = 0x0b;
  pe32[0x59] = 0x01;  // PE32 magic
  std::string elf32 = elf;
  // Byte 4 is the ELF class, and 1 there marks a 32-bit file.
  elf32[4] = 1;
  std::string farPe = pe;
  // With 0x7f at 0x3c and 0x3d the PE header's offset becomes 0x7f7f, that is 32639, far past the
  // 0x200-byte buffer.
  farPe[0x3c] = 0x7f;
  farPe[0x3d] = 0x7f;  // the PE header's offset past the end
  struct Case {
    const char* what;
    std::string file;
    S system;
    std::string want;  // "" accepted, else the reason's start
  } cases[] = {
      {"PE32+ x86-64 on Windows", pe, S::windowsX64, ""},
      {"ELF x86-64 on Linux", elf, S::linuxX64, ""},
      {"ELF x86-64 on Windows", elf, S::windowsX64, "an ELF file (64-bit, machine 62)"},
      {"PE32+ x86-64 on Linux", pe, S::linuxX64, "a Windows program of another kind"},
      {"PE for ARM64", test::programHeader(true, 0xaa64), S::windowsX64, "a Windows program for machine 43620"},
      {"PE for x86", test::programHeader(true, 0x14c), S::windowsX64, "a Windows program for machine 332"},
      {"PE32 magic", pe32, S::windowsX64, "not a PE32+ program"},
      {"a DLL", dll, S::windowsX64, "a PE32+ file that is not a program"},
      {"MZ without PE", pe.substr(0, 0x40), S::windowsX64, "an MZ file without a PE header"},
      {"PE offset past the end", farPe, S::windowsX64, "an MZ file without a PE header"},
      {"ELF for AArch64", test::programHeader(false, 183), S::linuxX64, "an ELF file for machine 183"},
      {"32-bit ELF", elf32, S::linuxX64, "an ELF file that is not 64-bit"},
      {"cut-off ELF", elf.substr(0, 20), S::linuxX64, "a cut-off ELF header"},
      {"a script", "#!/bin/sh\necho hi\n", S::linuxX64, "a script"},
      {"nothing", "", S::linuxX64, "not a program file"},
      {"nothing", "", S::windowsX64, "not a program file"},
  };
  for (const auto& c : cases) {
    // Reasons are matched by their start only, since the text may go on after it; machine numbers
    // show in decimal, 0xaa64 as 43620 and 0x14c as 332.
    std::string why = notAProgramFor(c.file, c.system);
    if (c.want.empty())
      EXPECT_EQ(why, "") << c.what;
    else
      EXPECT_TRUE(why.starts_with(c.want)) << c.what << ": " << why;
  }
  // This test program is a program of its own system, and of no other.
  std::string self = test::slurp(os::exePath());
  // The one-argument form is expected to accept the running test program itself.
  EXPECT_EQ(notAProgramFor(self), "");
  EXPECT_NE(notAProgramFor(self, kOwnSystem == S::windowsX64 ? S::linuxX64 : S::windowsX64), "");
}

TEST(Manifest, DecodesEntriesAndLeavesMissingOnesAbsent) {
  // The unknown "extra" field and "other" key are expected to be ignored, "lfg": null to read as
  // absent, and the missing sig to read as empty.
  auto v = parseManifest(R"({"addon": {"version": "2.1", "url": "/u/a.zip", "sha256": "AB", "size": 12,
                                       "extra": 1}, "lfg": null, "other": [1]})");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_FALSE(v->Uploader);
  EXPECT_FALSE(v->LFG);
  ASSERT_TRUE(v->Addon);
  EXPECT_EQ(v->Addon->Version, "2.1");
  EXPECT_EQ(v->Addon->URL, "/u/a.zip");
  EXPECT_EQ(v->Addon->Size, 12);
  EXPECT_EQ(v->Addon->Sig, "");

  // Each is refused: text that is not JSON, a top level that is not an object, a version that is a
  // number, and an entry that is a string.
  for (const char* bad : {"not json", "[1]", R"({"addon": {"version": 2}})", R"({"uploader": "x"})"})
    EXPECT_FALSE(parseManifest(bad)) << bad;
  // 100000 nested brackets must stop at the 128-level depth limit with its own message.
  auto deep = parseManifest(R"({"addon": {"version": "2.1", "extra": )" + std::string(100000, '[') +
                            std::string(100000, ']') + "}}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "manifest: JSON nested deeper than 128 levels");
}

class Downloads : public ::testing::Test {
 protected:
  // Each test gets a fresh server, folders and environment from the fixture.
  test::UpdateEnv env;
};

TEST_F(Downloads, FetchVersionReadsTheServedManifest) {
  // serve writes the entry into manifest.json, which fetchVersion then reads through the server.
  env.serve("addon", "a.zip", "zip bytes", "3.2");
  auto c = env.config();
  auto v = fetchVersion(*c);
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_TRUE(v->Addon);
  EXPECT_EQ(v->Addon->Version, "3.2");
  EXPECT_FALSE(v->Uploader);

  // Faulting the manifest path shows a non-OK status reported by its HTTP code, and a 200 reply
  // with broken JSON reported as a manifest error.
  env.server->fault({{"path", "/api/version"}, {"kind", "status"}, {"status", 404}});
  EXPECT_EQ(fetchVersion(*c).error().text(), "HTTP 404");
  env.server->fault({{"path", "/api/version"}, {"kind", "status"}, {"status", 200}, {"body", "{oops"},
                     {"contentType", "application/json"}});
  auto broken = fetchVersion(*c);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().text().find("manifest"), std::string::npos) << broken.error().text();
}

TEST_F(Downloads, ChecksPresenceSizeAndDigest) {
  const std::string body = "the package bytes";
  const std::string sum = sha256Hex(body);
  std::string upper = sum;
  // Both digest cases must pass, so the digest is expected to be compared regardless of case.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  test::spit(env.updates / "f.bin", body);
  auto c = env.config();

  // A url is taken as a path on the configured server: one without its leading slash, or one
  // starting with "@", which after a host:port would read as user information before another host,
  // must be refused before any request.
  struct Case {
    const char* what;
    std::optional<verItem> item;
    const Error* want;  // nullptr: the body comes back
    bool requested;
  } cases[] = {
      {"lower-case digest", verItem{"1", "/updates/f.bin", sum}, nullptr, true},
      {"upper-case digest", verItem{"1", "/updates/f.bin", upper}, nullptr, true},
      {"absent entry", std::nullopt, &errs::nodl, false},
      {"empty url", verItem{"1", "", sum}, &errs::nodl, false},
      {"63-digit digest", verItem{"1", "/updates/f.bin", sum.substr(1)}, &errs::nodl, false},
      {"url naming another host", verItem{"1", "@127.0.0.1:1/updates/f.bin", sum}, &errs::nodl, false},
      {"url without its slash", verItem{"1", "updates/f.bin", sum}, &errs::nodl, false},
      {"wrong digest", verItem{"1", "/updates/f.bin", std::string(64, '0')}, &errs::badsum, true},
  };
  for (const auto& cs : cases) {
    std::size_t before = env.downloads();
    auto r = download(*c, cs.item, kPackageLimit);
    if (cs.want) {
      ASSERT_FALSE(r) << cs.what;
      EXPECT_TRUE(r.error().is(*cs.want)) << cs.what << ": " << r.error().text();
    } else {
      ASSERT_TRUE(r) << cs.what << ": " << r.error().text();
      EXPECT_EQ(*r, body);
    }
    // Counting server requests around each call shows which entries reached the network: only the
    // two good digests and the wrong one.
    EXPECT_EQ(env.downloads() - before, cs.requested ? 1u : 0u) << cs.what;
  }

  // A listed file missing from the server reports the server's status, not a digest error.
  auto missing = download(*c, verItem{"1", "/updates/none.bin", sum}, kPackageLimit);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "HTTP 404");
}

TEST_F(Downloads, LimitIsInclusive) {
  auto c = env.config();
  // Exactly kPackageLimit bytes pass and one byte more fails with toobig, so the limit is
  // inclusive.
  for (std::int64_t extra : {0, 1}) {
    std::string body(static_cast<std::size_t>(kPackageLimit + extra), 'z');
    test::spit(env.updates / "big.bin", body);
    auto r = download(*c, verItem{"1", "/updates/big.bin", sha256Hex(body)}, kPackageLimit);
    if (extra == 0) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->size(), body.size());
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(errs::toobig)) << r.error().text();
    }
  }
  // An error status is judged before the size: its page may be long.
  env.server->fault({{"path", "/updates/big.bin"}, {"kind", "status"}, {"status", 502}, {"body", std::string(64, 'e')}});
  // A 16-byte limit under a 64-byte error page: the 502 is reported instead of toobig or badsum.
  auto r = download(*c, verItem{"1", "/updates/big.bin", std::string(64, '0')}, 16);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "HTTP 502");
}

TEST(VerifySig, AcceptsOnlyAWholeSignatureByATrustedKey) {
  // The data carries a thousand NUL bytes with a tail after them; the "other data" case signs data
  // + "x", which must not verify.
  const std::string data = std::string("ValdrakeUploader/1.1") + std::string(1000, '\0') + "tail";
  const std::string good = test::testSig(data);
  // The seed is 32 characters, the size of a libsodium signing seed.
  auto other = sign::fromSeed("another key, another signature..");
  // good is 88 characters for 64 bytes and ends in two '=' since 64 = 3 × 21 + 1; dropping them
  // gives the unpadded case, while blanks and a trailing line break are expected to be trimmed.
  struct Case {
    const char* what;
    std::string sig;
    bool ok;
  } cases[] = {
      {"valid", good, true},
      {"trailing line break", good + "\r\n", true},
      {"blanks around", "  " + good + "\t", true},
      {"missing", "", false},
      {"63 bytes", cutSig(data, 63), false},
      {"64 bytes, cut here", cutSig(data, 64), true},
      {"not base64", "!!!!", false},
      {"unpadded", good.substr(0, good.size() - 2), false},
      {"wrong key", sign::signB64(other, data), false},
      {"other data", test::testSig(data + "x"), false},
  };
  for (const auto& c : cases) {
    // An empty Error tests false, so !e means accepted; each refusal must be of the badsig kind.
    Error e = verifySig(data, c.sig);
    EXPECT_EQ(!e, c.ok) << c.what << ": " << e.text();
    if (e) {
      EXPECT_TRUE(e.is(errs::badsig)) << c.what;
    }
  }
  // A key that is not 32 bytes fails every signature.
  EXPECT_TRUE(verifySigWith(data, good, "AAAA").is(errs::badsig));
  // The same signature passes against the test public key, so the "AAAA" failure above comes from
  // the key alone.
  EXPECT_FALSE(verifySigWith(data, good, test::kTestPublicKey));
  // The release key is a real 32-byte key, and not the test key.
  EXPECT_EQ(kReleaseKey.size(), 44u);
  // A signature by the test key fails against the release key.
  EXPECT_TRUE(verifySigWith(data, good, kReleaseKey).is(errs::badsig));
}

}  // namespace
}  // namespace vd
