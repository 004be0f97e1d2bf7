// The autostart entry as the desktop reads it: loaded through GIO and
// started, for program paths that need every kind of quoting.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/autostart.h"
#include "tests/support/files.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {
namespace fs = std::filesystem;

TEST(AutostartEntry, LoadsAndStartsThroughGio) {
  const char* folders[] = {"plain",       "100% sure", "%f and %u", "%%",       "a \"q\" b", "$HOME",
                           "`touch x`",   "sp  ace",   "back\\slash", "it's",   "ő é"};
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    test::TempDir root;
    const std::string dir = root / folder;
    fs::create_directories(dir);
    // The program: records how it was started.
    const std::string exe = dir + "/valdrake-uploader";
    const std::string out = root / "started";
    test::spit(exe, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$*\" > '" + out + "'\n");
    fs::permissions(exe, fs::perms::owner_all);
    auto entry = autostartEntry(exe);
    ASSERT_TRUE(entry.has_value()) << entry.error().text();
    const std::string file = root / "valdrake-uploader.desktop";
    test::spit(file, *entry);

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr) << "GIO refused the entry:\n" << *entry;
    GError* err = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &err)) << (err ? err->message : "");
    if (err) g_error_free(err);
    g_object_unref(info);
    EXPECT_TRUE(test::eventually(10, [&] { return fs::exists(out) && test::slurp(out) == exe + "|--tray"; }))
        << test::slurp(out);
  }
}

}  // namespace
}  // namespace vd
