// The back-off per job key, the choice of the automatic upload and its
// notification text, all on a clock the tests move.
#include <gtest/gtest.h>

#include "background/auto.h"
#include "core/retry.h"
#include "tests/background/rig.h"

namespace vd {
namespace {

using std::chrono::seconds;

constexpr std::int64_t kT0 = 1790000000;

// Each test gets an App built from an empty JSON config, whose wall clock and steady clock read
// the fields t and m. Tests move these fields by hand, so nothing depends on real time.
struct Clocked : ::testing::Test {
  std::unique_ptr<Config> cfg = Config::fromJson("{}");
  // App is given *cfg, so cfg must be declared above app: members are built in declaration order.
  App app{*cfg};
  Clock::time_point t = Clock::time_point(seconds(kT0));
  SteadyClock::time_point m = SteadyClock::time_point(seconds(5000));
  Clocked() {
    app.setClock([this] { return t; });
    app.setSteadyClock([this] { return m; });
  }
  // Time passes: both clocks move.
  void pass(Clock::duration d) {
    // pass moves both clocks together, like real time passing. Moving only t, as the first test
    // does, stands for the system clock being reset.
    t += d;
    m += d;
  }
};

using Backoff = Clocked;

// The failure sets a 60 s wait. The wall clock is then set back an hour, and both clocks move on
// 61 s. The retry is allowed, so the wait must be measured on the steady clock. On the wall clock
// it would still have about an hour to run.
TEST_F(Backoff, AWallClockSteppedBackDoesNotStretchTheWait) {
  failed(app, "a.txt");
  t -= std::chrono::hours(1);  // the system clock is set back
  pass(seconds(61));
  EXPECT_TRUE(retryOK(app, "a.txt"));
}

TEST_F(Backoff, DelaysDoubleUpToTwoHoursAndNeverReset) {
  // Each failure doubles the wait from 60 s. The eighth would be 60·2^7 = 7680 s, so the wait is
  // capped at 7200 s from then on.
  const long want[] = {60, 120, 240, 480, 960, 1920, 3840, 7200, 7200, 7200};
  EXPECT_TRUE(retryOK(app, "a.txt")) << "a key that never failed runs";
  for (long n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(backoffDelay(n), seconds(want[n - 1]));
    failed(app, "a.txt");
    // A retry exactly at the due time is refused, and one 1 ns later is allowed, so the comparison
    // is strict.
    pass(seconds(want[n - 1]));
    EXPECT_FALSE(retryOK(app, "a.txt")) << "only strictly after the next time";
    pass(std::chrono::nanoseconds(1));
    EXPECT_TRUE(retryOK(app, "a.txt"));
    // b.txt never fails, so its key stays open whatever a.txt goes through.
    EXPECT_TRUE(retryOK(app, "b.txt")) << "keys are apart";
  }
}

using Choose = Clocked;

LogFile row(const std::string& name, std::int64_t mod, const std::string& status = "new", bool addon = false,
            bool ready = false, const std::string& place = "") {
  LogFile r;
  r.Name = name;
  r.Status = status;
  r.Addon = addon;
  r.Ready = ready;
  r.Place = place;
  r.mod = Clock::time_point(seconds(mod)) + std::chrono::milliseconds(700);  // fractions never count
  return r;
}

TEST_F(Choose, RulesInOrder) {
  // The cutoff is two hours before now. A log modified at exactly this second still counts, and
  // one second earlier does not.
  const std::int64_t since = kT0 - 7200;
  const std::int64_t now = kT0;
  std::vector<LogFile> rows = {
      row("ready-addon.txt", now - 10, "new", true, true, "Ashen Vault"),
      row("open-addon.txt", now - 3000, "new", true, false),
      row("busy.txt", now - 30, "busy"),
      row("quiet-14min.txt", now - 840),
      row("quiet-15min.txt", now - 900, "new", false, false, "Emberdeep"),
      row("uploaded.txt", now - 1000, "uploaded"),
      row("skip.txt", now - 1000, "skip", true, true),
      row("at-since.txt", since),
      row("before-since.txt", since - 1),
  };
  // The fraction of a second past `now - 900` would make the log 899.3 s old.
  rows[4].mod = Clock::time_point(seconds(now - 900));
  AutoChoice c = autoChoose(app, rows, since);
  // Only these three pass. The addon that is not ready, the busy, uploaded and skipped logs, the
  // log quiet for only 840 s and the log before the cutoff are all left out. The chosen names keep
  // the input order.
  EXPECT_EQ(c.names, (std::vector<std::string>{"ready-addon.txt", "quiet-15min.txt", "at-since.txt"}));
  // Places come only from chosen rows with a non-empty place, so at-since.txt adds none.
  EXPECT_EQ(c.places, (std::vector<std::string>{"Ashen Vault", "Emberdeep"}));

  // Only the wall clock moves. The 14-minute log is now 901 s old, past the 900 s needed, so a
  // log's quiet time is measured against file times on the wall clock.
  t += seconds(61);  // a minute later the 14-minute log has waited long enough
  EXPECT_EQ(autoChoose(app, rows, since).names.size(), 4u);
}

TEST_F(Choose, ALogWaitsOutItsBackoff) {
  std::vector<LogFile> rows = {row("a.txt", kT0 - 3600)};
  // The log is an hour old, well inside the two-hour window, so only its back-off can keep it out.
  auto chosen = [&] { return !autoChoose(app, rows, kT0 - 7200).names.empty(); };
  failed(app, "a.txt");
  failed(app, "a.txt");
  // Two failures give a 120 s wait, so after 121 s the log is chosen again.
  pass(seconds(121));
  ASSERT_TRUE(chosen());
  // Third failure, even after a success in between: 240 s.
  failed(app, "a.txt");
  // At 239 s the third failure's 240 s wait still holds.
  pass(seconds(239));
  EXPECT_FALSE(chosen());
  pass(seconds(2));
  EXPECT_TRUE(chosen());
}

// Places are joined with ", " before the count, even one that already holds a comma. With no
// places the text starts at the count. The word "log" stays the same for every count.
TEST(AutoNotice, Texts) {
  struct Case {
    int n;
    std::vector<std::string> places;
    bool hu;
    std::string want;
  } cases[] = {
      {1, {"Ashen Vault"}, false, "Ashen Vault – 1 log uploaded – the reports will be ready in a few minutes."},
      {3, {}, false, "3 log uploaded – the reports will be ready in a few minutes."},
      {2, {"A, B", "C"}, true, "A, B, C – 2 log feltöltve – a kimutatások pár perc múlva elkészülnek."},
      {2, {}, true, "2 log feltöltve – a kimutatások pár perc múlva elkészülnek."},
  };
  for (const auto& c : cases) EXPECT_EQ(autoNotice(c.n, c.places, c.hu), c.want);
}

}  // namespace
}  // namespace vd
