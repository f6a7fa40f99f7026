/*
 * Tests the updater guard, which records update successes and failures as rows and works out from
 * them whether an update must be forced. Each test pins the clock, adds rows through the guard or
 * by direct SQL, then checks the returned status and the rows left. Loading a status also prunes
 * expired rows, so row counts taken after a load show what pruning kept. The last two tests cover
 * how a failure reason is trimmed and cut before it is stored.
 */
#include "ipc/record.h"
#include "storage/updater_guard.h"
#include "storage_fixture.h"

namespace nolu::storage::testing {
namespace {

constexpr std::int64_t kGuardNow = 1'700'000'000'000;

class UpdaterGuardTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    pin_clock(kGuardNow);
  }
  // A failed load is recorded without stopping the test, and a default status is returned so that
  // the caller's own checks still run.
  UpdaterGuardStatus status() {
    auto s = guard().load_updater_guard_status();
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? *s : UpdaterGuardStatus{};
  }
  // Writes the row directly because the guard stamps its own reports from the clock; this way a
  // row can have any age.
  void insert_event(int success, std::int64_t created_at) {
    ASSERT_TRUE(pool()
                    ->execute("INSERT INTO updater_guard_event (success, reason, created_at) VALUES (?, NULL, ?)",
                              {success, created_at})
                    .ok());
  }
  std::int64_t rows() { return scalar(*pool(), "SELECT COUNT(*) FROM updater_guard_event"); }
};

TEST_F(UpdaterGuardTest, EmptyTableAndTheStatusText) {
  EXPECT_EQ(ipc::write_text(status()), R"({"shouldForceUpdate":false,"effectiveFailCount":0,"lastSuccessAtMs":null})");
  EXPECT_EQ(ipc::write_text(UpdaterGuardStatus{true, 21, 17}),
            R"({"shouldForceUpdate":true,"effectiveFailCount":21,"lastSuccessAtMs":17})");
}

TEST_F(UpdaterGuardTest, TheTwentiethFailureForcesAnUpdateAndASuccessClearsIt) {
  // Nineteen failures leave the flag false, the twentieth sets it, and the twenty-first shows that
  // it stays set.
  for (int i = 1; i <= 21; ++i) {
    auto s = guard().report_updater_failure(std::nullopt).value();
    EXPECT_EQ(s.effective_fail_count, i);
    EXPECT_EQ(s.should_force_update, i >= 20) << i;
  }
  pin_clock(kGuardNow + 5);
  auto s = guard().report_updater_success().value();
  EXPECT_EQ(s.effective_fail_count, 0);
  EXPECT_FALSE(s.should_force_update);
  EXPECT_EQ(s.last_success_at_ms, kGuardNow + 5);
  // The success removed all 21 failure rows and left only its own.
  EXPECT_EQ(rows(), 1);
}

TEST_F(UpdaterGuardTest, ResetDeletesFailuresOnlyAndKeepsTheNewestSuccess) {
  insert_event(1, kGuardNow - 2000);
  insert_event(1, kGuardNow - 1000);
  // These failures are stamped at the pinned time, later than both successes, so all 20 count and
  // reach the threshold.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(guard().report_updater_failure(std::string("x")).ok());
  EXPECT_TRUE(status().should_force_update);
  ASSERT_TRUE(guard().reset_updater_failures().ok());
  auto s = status();
  EXPECT_EQ(s.effective_fail_count, 0);
  EXPECT_FALSE(s.should_force_update);
  EXPECT_EQ(s.last_success_at_ms, kGuardNow - 1000);
  EXPECT_EQ(rows(), 2);
  ASSERT_TRUE(guard().reset_updater_failures().ok());  // only successes left: no change
  EXPECT_EQ(rows(), 2);
}

TEST_F(UpdaterGuardTest, TheCountKeepsAFailureExactlyThirtyDaysOld) {
  // The window includes its far edge: an age equal to the window counts, and one millisecond more
  // does not.
  insert_event(0, kGuardNow - kGuardFailureWindowMs);
  insert_event(0, kGuardNow - kGuardFailureWindowMs - 1);
  EXPECT_EQ(status().effective_fail_count, 1);
  EXPECT_EQ(rows(), 1);  // the older one was pruned
}

TEST_F(UpdaterGuardTest, OldSuccessesArePrunedAndTheNewestKeptOneIsReported) {
  insert_event(1, kGuardNow - kGuardSuccessKeepMs - 1);
  EXPECT_EQ(status().last_success_at_ms, std::nullopt);
  insert_event(1, kGuardNow - kGuardSuccessKeepMs - 1);
  insert_event(1, kGuardNow - kGuardSuccessKeepMs);
  EXPECT_EQ(status().last_success_at_ms, kGuardNow - kGuardSuccessKeepMs);
  // Both expired rows are gone by now; only the one exactly at the keep limit remains.
  EXPECT_EQ(rows(), 1);
}

TEST_F(UpdaterGuardTest, ANewestSuccessThatDoesNotReadCountsAsNone) {
  ASSERT_TRUE(
      pool()->execute("INSERT INTO updater_guard_event (success, reason, created_at) VALUES (1, NULL, 'soon')").ok());
  // Loaded without the helper so that a failure stops the test before the result is dereferenced.
  auto s = guard().load_updater_guard_status();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->last_success_at_ms, std::nullopt);
}

TEST_F(UpdaterGuardTest, ClockBefore1970StoresZeroAndPrunesNothing) {
  pin_clock(-42);
  insert_event(0, 0);
  auto s = guard().report_updater_failure(std::nullopt).value();
  EXPECT_EQ(s.effective_fail_count, 2);
  EXPECT_EQ(scalar(*pool(), "SELECT MAX(created_at) FROM updater_guard_event"), 0);
}

TEST(GuardReason, IsTrimmedOfUnicodeSpaceAndCutOnACharacterBoundary) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  const std::string cjk = "\xE4\xB8\xAD";  // 中, three bytes
  // The limit is 512 bytes, not characters. With 511 letters the three-byte character would end at
  // 514, so it is dropped whole; with 509 it ends at exactly 512 and only the "e" goes.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"\xE3\x80\x80\xC2\xA0", std::nullopt},  // ideographic space, no-break space
      {"\n  timed out  while  checking \r\n", "timed out  while  checking"},
      {"\xE2\x80\x83"
       "edge\xE2\x80\xA8",
       "edge"},
      {std::string(600, 'a'), std::string(512, 'a')},
      {std::string(512, 'b'), std::string(512, 'b')},
      {std::string(511, 'c') + cjk, std::string(511, 'c')},
      {std::string(509, 'd') + cjk + "e", std::string(509, 'd') + cjk},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_guard_reason(c.in), c.out) << c.in.value_or("<absent>").size();
}

TEST_F(UpdaterGuardTest, TheStoredReasonIsTheCutText) {
  ASSERT_TRUE(guard().report_updater_failure(std::string("  network down  ")).ok());
  ASSERT_TRUE(guard().report_updater_failure(std::string("   ")).ok());
  // Both rows carry the same pinned time, so only the id gives their order.
  auto rows = pool()->fetch_all("SELECT reason FROM updater_guard_event ORDER BY id").value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get_opt_text("reason").value(), "network down");
  // A reason of blanks alone is stored as NULL, not as an empty string.
  EXPECT_EQ(rows[1].get_opt_text("reason").value(), std::nullopt);
}

}  // namespace
}  // namespace nolu::storage::testing
