/*
 * Checks that variables set for child processes reach the programs started by run and decide where
 * those are looked up, while this process keeps its own values. Such a variable stays set across
 * calls of run, so the fixture unsets PATH after each test, and before each one it gives this
 * process a known PATH.
 */
#include "base/process.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

#include "support/test_env.h"

namespace nolu::process {
namespace {
namespace fs = std::filesystem;

// A shell script that prints `text`, made executable.
void write_program(const fs::path& file, const std::string& text) {
  // The text stands in single quotes, so it must not contain one. No line break is printed, so the
  // output can be compared exactly.
  std::ofstream(file) << "#!/bin/sh\nprintf '%s' '" << text << "'\n";
  ::chmod(file.c_str(), 0755);
}

class ChildVariables : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("PATH", "/usr/bin:/bin"); }
  void TearDown() override { unset_child_variable("PATH"); }
  testing::ScopedEnv env_;
};

TEST_F(ChildVariables, ChildrenGetTheValueAndTheProcessKeepsItsOwn) {
  testing::TempDir bundled;
  ASSERT_TRUE(set_child_variable("PATH", bundled.path().string() + ":/usr/bin:/bin").ok());
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/bin");

  auto seen = run({"sh", "-c", "printf '%s' \"$PATH\""});
  ASSERT_TRUE(seen.ok()) << seen.error();
  EXPECT_EQ(seen->out, bundled.path().string() + ":/usr/bin:/bin");

  // An entry of the call's own still wins.
  Options own;
  // The call's own entry beats the child variable, which in turn beats the value of this process.
  own.extra_env = {"PATH=/bin"};
  EXPECT_EQ(run({"sh", "-c", "printf '%s' \"$PATH\""}, own)->out, "/bin");
}

TEST_F(ChildVariables, ProgramsAreLookedUpInTheChildsPath) {
  testing::TempDir first, second;
  write_program(first / "nolu-probe-tool", "first");
  write_program(second / "nolu-probe-tool", "second");
  // Both folders hold the tool, so the answer "second" shows that the order in the child's PATH
  // decides.
  ASSERT_TRUE(set_child_variable("PATH", second.path().string() + ":" + first.path().string()).ok());
  auto started = run({"nolu-probe-tool"});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->out, "second");

  // The lookup falls back to this process's /usr/bin:/bin, where no such tool exists.
  unset_child_variable("PATH");
  auto missing = run({"nolu-probe-tool"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "cannot start nolu-probe-tool: No such file or directory");
}

TEST(ChildVariable, RefusesWhatCannotBeAnEnvironmentEntry) {
  EXPECT_FALSE(set_child_variable("", "x").ok());
  EXPECT_FALSE(set_child_variable("A=B", "x").ok());
  // The length 3 keeps the NUL inside the string. An entry is NAME=value ended by a NUL, so
  // neither part can hold one.
  EXPECT_FALSE(set_child_variable(std::string("A\0B", 3), "x").ok());
  EXPECT_FALSE(set_child_variable("NOLU_TEST_VAR", std::string("a\0b", 3)).ok());
  // A refused call must leave no value behind.
  EXPECT_EQ(child_variable("NOLU_TEST_VAR"), std::nullopt);
}

}  // namespace
}  // namespace nolu::process
