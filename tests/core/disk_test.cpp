// The POSIX file-system seam where it meets what only Linux has: links, FIFOs,
// device files and access modes. What every system's seam does is in
// disk_contract_test.cpp.
#include "core/disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/tempdir.h"

namespace vd {
namespace {

using test::TempDir;
using test::spit;
using namespace std::chrono_literals;

TEST(Disk, MetaTellsTheKind) {
  TempDir t;
  spit(t / "file", "12345");
  std::filesystem::create_directory(t / "dir");
  std::filesystem::create_symlink(t / "file", t / "link");
  std::filesystem::create_symlink(t / "nowhere", t / "dangling");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // Each case picks meta when followLinks is true and linkMeta when it is false. A size of -1
  // skips the size check, so sizes are compared only for the file and for the link followed to it
  // (both 5 bytes, from "12345"), and for the FIFO (0).
  struct Case {
    std::string name;
    bool followLinks;
    FileKind kind;
    std::int64_t size;
  } cases[] = {
      {"file", true, FileKind::regular, 5}, {"dir", true, FileKind::folder, -1},
      {"link", true, FileKind::regular, 5}, {"link", false, FileKind::link, -1},
      {"fifo", true, FileKind::other, 0},   {"dangling", false, FileKind::link, -1},
  };
  for (const auto& c : cases) {
    auto m = c.followLinks ? disk::meta(t / c.name) : disk::linkMeta(t / c.name);
    ASSERT_TRUE(m) << c.name << ": " << m.error().text();
    EXPECT_EQ(m->kind, c.kind) << c.name << " follow=" << c.followLinks;
    if (c.size >= 0) {
      EXPECT_EQ(m->size, c.size) << c.name;
    }
  }
  // Only following the dangling link fails: linkMeta above reported the link itself, but meta
  // reaches the missing "nowhere" and returns stat's reason together with the link's own path.
  auto missing = disk::meta(t / "dangling");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "stat " + (t / "dangling") + ": No such file or directory");
}

// A new file gets the mode asked for (within the umask).
TEST(Disk, CreateGivesTheModeAsked) {
  TempDir t;
  std::string p = t / "f";
  auto f = disk::File::open(p, disk::writeOnly | disk::create | disk::truncate, 0640);
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_FALSE(f->close());
  // The permissions asked for were 0640, which is owner read and write plus group read. The check
  // holds only while the umask leaves those bits alone; for example, a 022 umask keeps 0640
  // intact.
  EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

TEST(Disk, OpenRefusesWhatItShould) {
  TempDir t;
  spit(t / "file", "x");
  std::filesystem::create_symlink(t / "file", t / "link");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // With noFollow, a path whose last part is a link fails with the link-loop reason, so "file" is
  // never truncated through "link".
  auto viaLink = disk::File::open(t / "link", disk::writeOnly | disk::truncate | disk::noFollow);
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(viaLink.error().text(), "open " + (t / "link") + ": Too many levels of symbolic links");
  auto missing = disk::File::open(t / "none", disk::readOnly);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + (t / "none") + ": No such file or directory");
  // A FIFO with no writer does not hold a non-blocking open.
  auto fifo = disk::File::open(t / "fifo", disk::readOnly | disk::nonBlocking);
  ASSERT_TRUE(fifo);
  // The non-blocking open returned at once, and meta on the open file reports the FIFO as other,
  // not regular.
  EXPECT_EQ(fifo->meta()->kind, FileKind::other);
}

TEST(Disk, RegularOnlyRefusesEveryOtherKindAtOnce) {
  TempDir t;
  spit(t / "file", "content");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", t / "zero");
  std::filesystem::create_symlink(t / "fifo", t / "to-fifo");
  std::filesystem::create_directory(t / "dir");
  // Each of these would block or read forever without the check; none may.
  for (const char* name : {"fifo", "zero", "to-fifo", "dir"}) {
    // Each flag set is wrapped in unsigned{} so that the braced list has one type. The second set
    // could create a missing file, but every name tried here already exists.
    for (unsigned how : {unsigned{disk::readOnly}, unsigned{disk::writeOnly | disk::append | disk::create}}) {
      auto f = disk::File::open(t / name, how | disk::regularOnly);
      ASSERT_FALSE(f) << name;
      EXPECT_TRUE(f.error().text().starts_with("open " + (t / name) + ": ")) << f.error().text();
    }
  }
  auto fifo = disk::File::open(t / "fifo", disk::readOnly | disk::regularOnly);
  // The refusal reason is the seam's own fixed text, not a system message.
  EXPECT_EQ(fifo.error().text(), "open " + (t / "fifo") + ": not a regular file");
  // A regular file opens and reads as usual (blocking again).
  auto ok = disk::File::open(t / "file", disk::readOnly | disk::regularOnly);
  ASSERT_TRUE(ok);
  char buf[16];
  // Reading "content" into the 16-byte buffer returns 7, the short count at end of file.
  EXPECT_EQ(*ok->read(buf, sizeof buf), 7u);
}

TEST(Disk, ExclusiveCreateNeverReusesANameAndSetModeIsExact) {
  TempDir t;
  spit(t / "target", "keep");
  std::filesystem::create_symlink(t / "target", t / "link");
  for (const char* name : {"link", "target"}) {
    // exclusive with create refuses any name that already exists, even one that is a link, so the
    // existing target is never opened or changed.
    auto f = disk::File::open(t / name, disk::writeOnly | disk::create | disk::exclusive | disk::noFollow);
    ASSERT_FALSE(f) << name;
    EXPECT_EQ(f.error().text(), "open " + (t / name) + ": File exists");
  }
  EXPECT_EQ(test::slurp(t / "target"), "keep");
  auto f = disk::File::open(t / "new", disk::writeOnly | disk::create | disk::exclusive | disk::noFollow, 0600);
  ASSERT_TRUE(f);
  ASSERT_FALSE(f->setMode(0666));  // beyond the umask
  // setMode applies 0666 exactly, even where the umask would have cut bits at creation. The test
  // also expects meta's mode to hold the permission bits alone, with no file-type bits.
  EXPECT_EQ(f->meta()->mode, 0666u);
  // The mode is changed outside the seam and then read by path, which checks that path-based meta
  // reports the same bits.
  ASSERT_EQ(::chmod((t / "target").c_str(), 0640), 0);
  EXPECT_EQ(disk::meta(t / "target")->mode, 0640u);
}

TEST(Disk, RealPathFollowsEveryLink) {
  TempDir t;
  std::filesystem::create_directory(t / "real");
  spit(t / "real/f", "x");
  std::filesystem::create_symlink("real", t / "dirlink");
  // The relative target is read from real/, so ../dirlink/f becomes t/dirlink/f, and dirlink leads
  // back to t/real/f.
  std::filesystem::create_symlink("../dirlink/f", t / "real/rel");
  // canonical also resolves any links in the temporary folder's own path, so both sides are
  // compared fully resolved.
  EXPECT_EQ(*disk::realPath(t / "real/rel"), std::filesystem::canonical(t / "real/f").string());
  std::filesystem::create_symlink(t / "gone", t / "dangling");
  // A dangling link fails with realpath's reason and the path that was asked about, not the
  // missing target's path.
  auto dangling = disk::realPath(t / "dangling");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().text(), "realpath " + (t / "dangling") + ": No such file or directory");
}

}  // namespace
}  // namespace vd
