// The file-system seam against real files in a temporary folder.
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
  auto missing = disk::meta(t / "dangling");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "stat " + (t / "dangling") + ": No such file or directory");
}

TEST(Disk, TimesKeepTheNanoseconds) {
  TempDir t;
  spit(t / "f", "x");
  auto when = 1710000000s + 123456789ns;
  ASSERT_FALSE(disk::setTimes(t / "f", when, when));
  auto m = disk::meta(t / "f");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mtime, 1710000000);
  EXPECT_EQ(m->mtimeNsec, 123456789);
  EXPECT_EQ(m->modified(), when);
  EXPECT_EQ(disk::setTimes(t / "none", when, when).text(),
            "utimensat " + (t / "none") + ": No such file or directory");
}

TEST(Disk, FileWritesReadsAndReadsAt) {
  TempDir t;
  std::string p = t / "f";
  {
    auto f = disk::File::open(p, disk::writeOnly | disk::create | disk::truncate, 0640);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_FALSE(f->writeAll("hello, world"));
    ASSERT_FALSE(f->sync());
    ASSERT_FALSE(f->close());
  }
  EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  {
    auto f = disk::File::open(p, disk::writeOnly | disk::append);
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->writeAll("!"));
  }
  auto f = disk::File::open(p, disk::readOnly);
  ASSERT_TRUE(f);
  char buf[32];
  auto n = f->readAt(buf, 5, 7);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "world");
  ASSERT_FALSE(f->seek(5));
  n = f->read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), ", world!");
  n = f->read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  auto m = f->meta();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size, 13);
  EXPECT_EQ(m->kind, FileKind::regular);
}

TEST(Disk, OpenRefusesWhatItShould) {
  TempDir t;
  spit(t / "file", "x");
  std::filesystem::create_symlink(t / "file", t / "link");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  auto viaLink = disk::File::open(t / "link", disk::writeOnly | disk::truncate | disk::noFollow);
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(viaLink.error().text(), "open " + (t / "link") + ": Too many levels of symbolic links");
  auto missing = disk::File::open(t / "none", disk::readOnly);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + (t / "none") + ": No such file or directory");
  // A FIFO with no writer does not hold a non-blocking open.
  auto fifo = disk::File::open(t / "fifo", disk::readOnly | disk::nonBlocking);
  ASSERT_TRUE(fifo);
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
    for (unsigned how : {unsigned{disk::readOnly}, unsigned{disk::writeOnly | disk::append | disk::create}}) {
      auto f = disk::File::open(t / name, how | disk::regularOnly);
      ASSERT_FALSE(f) << name;
      EXPECT_TRUE(f.error().text().starts_with("open " + (t / name) + ": ")) << f.error().text();
    }
  }
  auto fifo = disk::File::open(t / "fifo", disk::readOnly | disk::regularOnly);
  EXPECT_EQ(fifo.error().text(), "open " + (t / "fifo") + ": not a regular file");
  // A regular file opens and reads as usual (blocking again).
  auto ok = disk::File::open(t / "file", disk::readOnly | disk::regularOnly);
  ASSERT_TRUE(ok);
  char buf[16];
  EXPECT_EQ(*ok->read(buf, sizeof buf), 7u);
}

TEST(Disk, ExclusiveCreateNeverReusesANameAndSetModeIsExact) {
  TempDir t;
  spit(t / "target", "keep");
  std::filesystem::create_symlink(t / "target", t / "link");
  for (const char* name : {"link", "target"}) {
    auto f = disk::File::open(t / name, disk::writeOnly | disk::create | disk::exclusive | disk::noFollow);
    ASSERT_FALSE(f) << name;
    EXPECT_EQ(f.error().text(), "open " + (t / name) + ": File exists");
  }
  EXPECT_EQ(test::slurp(t / "target"), "keep");
  auto f = disk::File::open(t / "new", disk::writeOnly | disk::create | disk::exclusive | disk::noFollow, 0600);
  ASSERT_TRUE(f);
  ASSERT_FALSE(f->setMode(0666));  // beyond the umask
  EXPECT_EQ(f->meta()->mode, 0666u);
  ASSERT_EQ(::chmod((t / "target").c_str(), 0640), 0);
  EXPECT_EQ(disk::meta(t / "target")->mode, 0640u);
}

TEST(Disk, RealPathFollowsEveryLink) {
  TempDir t;
  std::filesystem::create_directory(t / "real");
  spit(t / "real/f", "x");
  std::filesystem::create_symlink("real", t / "dirlink");
  std::filesystem::create_symlink("../dirlink/f", t / "real/rel");
  EXPECT_EQ(*disk::realPath(t / "real/rel"), std::filesystem::canonical(t / "real/f").string());
  std::filesystem::create_symlink(t / "gone", t / "dangling");
  auto dangling = disk::realPath(t / "dangling");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().text(), "realpath " + (t / "dangling") + ": No such file or directory");
}

TEST(Disk, FoldersRenameAndRemove) {
  TempDir t;
  auto made = disk::makeDir(t / "d", 0700);
  ASSERT_TRUE(made);
  EXPECT_TRUE(*made);
  made = disk::makeDir(t / "d", 0700);
  ASSERT_TRUE(made);
  EXPECT_FALSE(*made) << "already there";
  auto deep = disk::makeDir(t / "no/such", 0700);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "mkdir " + (t / "no/such") + ": No such file or directory");
  spit(t / "d/a", "1");
  spit(t / "d/b", "2");
  auto names = disk::list(t / "d");
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(disk::list(t / "none"));

  ASSERT_FALSE(disk::rename(t / "d/a", t / "d/b"));
  EXPECT_FALSE(std::filesystem::exists(t / "d/a"));
  Error e = disk::rename(t / "d/a", t / "d/c");
  EXPECT_EQ(e.text(), "rename " + (t / "d/a") + ": No such file or directory");
  EXPECT_EQ(disk::reasonOf(e, "rename", t / "d/a"), "No such file or directory");

  ASSERT_FALSE(disk::remove(t / "d/b"));
  EXPECT_EQ(disk::remove(t / "d/b").text(), "unlink " + (t / "d/b") + ": No such file or directory");
}

}  // namespace
}  // namespace vd
