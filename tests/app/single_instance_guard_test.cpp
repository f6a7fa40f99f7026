// The launching side of the guard with its socket steps replaced.
#include <gtest/gtest.h>

#include "app/startup.h"

namespace nolu::app {
namespace {

// Runs guard_single_instance with fake socket steps that succeed or fail as each test asks. The
// guard binds first; if that fails it forwards the launch arguments, and if that fails too it
// tries the fallback socket. The result is either a listener to go on with or an exit status to
// end with. The fakes record their calls here, so a test can also check which steps were left out.
struct Seen {
  int binds = 0, forwards = 0, fallbacks = 0;
  std::string message;
};

GuardSteps steps(Seen& seen, bool bind_ok, bool forward_ok, bool fallback_ok) {
  GuardSteps s;
  // The lambdas below copy this helper because they run after this function has returned. seen is
  // held by reference and must outlive the returned steps.
  auto listener = [](bool ok, const char* why) -> Result<shell::InstanceListener> {
    if (!ok) return err(why);
    return shell::InstanceListener();
  };
  s.bind = [&seen, bind_ok, listener] {
    ++seen.binds;
    return listener(bind_ok, "another instance owns the socket");
  };
  s.forward = [&seen, forward_ok](std::string_view message) -> Status {
    ++seen.forwards;
    // Copied, because the view is only sure to be valid during the call.
    seen.message = std::string(message);
    if (!forward_ok) return err("connect: Connection refused");
    return {};
  };
  s.bind_fallback = [&seen, fallback_ok, listener] {
    ++seen.fallbacks;
    return listener(fallback_ok, "socket: Too many open files");
  };
  return s;
}

TEST(SingleInstanceGuard, FirstInstanceKeepsItsListener) {
  Seen seen;
  auto outcome = guard_single_instance({"/bin/nolu"}, "/w", steps(seen, true, true, true));
  EXPECT_TRUE(outcome.listener.has_value());
  // Forwarding would have succeeded here, so a count of zero shows that it was not tried.
  EXPECT_EQ(seen.forwards, 0);
}

TEST(SingleInstanceGuard, LaterLaunchForwardsAndEndsWithZero) {
  Seen seen;
  ::testing::internal::CaptureStderr();
  auto outcome =
      guard_single_instance({"/bin/nolu", "nolu://auth/callback?code=x"}, "/w", steps(seen, false, true, true));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(outcome.listener.has_value());
  EXPECT_EQ(outcome.exit_status, 0);
  // The whole command line is forwarded, program path included, along with the working directory.
  EXPECT_EQ(seen.message, R"({"args":["/bin/nolu","nolu://auth/callback?code=x"],"cwd":"/w"})");
  EXPECT_EQ(seen.fallbacks, 0);
}

TEST(SingleInstanceGuard, FailedForwardingStartsOnTheFallback) {
  Seen seen;
  ::testing::internal::CaptureStderr();
  // The binding and the forwarding fail but the fallback works: the launch goes on with a
  // listener, after one warning.
  auto outcome = guard_single_instance({"/bin/nolu"}, "/w", steps(seen, false, false, true));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Another instance may be running, but argument forwarding failed. Continue launching.\n");
  EXPECT_TRUE(outcome.listener.has_value());
}

TEST(SingleInstanceGuard, NoSocketAtAllExitsWithOneMoreLine) {
  Seen seen;
  ::testing::internal::CaptureStderr();
  auto outcome = guard_single_instance({"/bin/nolu"}, "/w", steps(seen, false, false, false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Another instance may be running, but argument forwarding failed. Continue launching.\n"
            "Cannot start: no single-instance socket could be bound (another instance owns the socket; "
            "socket: Too many open files)\n");
  EXPECT_FALSE(outcome.listener.has_value());
  // The last line gives the two binding errors in the order they occurred; the forwarding error is
  // not repeated in it. Status 1 sets this end apart from a forwarded launch, which ends with 0.
  EXPECT_EQ(outcome.exit_status, 1);
}

}  // namespace
}  // namespace nolu::app
