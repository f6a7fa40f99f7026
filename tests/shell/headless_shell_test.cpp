#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/headless_shell.h"
#include "support/test_env.h"

namespace nolu::shell {
namespace {

TEST(HeadlessShell, MainWindowExistsUntilClosed) {
  auto shell = HeadlessShell::create();
  auto main = shell->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->label(), "main");
  EXPECT_EQ(shell->window("other"), nullptr);
  shell->close_window("main");
  EXPECT_EQ(shell->window("main"), nullptr);
  main->show();  // a handle kept after closing does no harm
}

TEST(HeadlessShell, EventsAndBlocksAreKeptInOrderAndPrinted) {
  std::vector<std::string> printed;
  auto shell = HeadlessShell::create([&](std::string_view name, std::string_view payload) {
    printed.push_back(std::string(name) + " " + std::string(payload));
  });
  shell->emit("a", "1");
  shell->emit("b", "{}");
  ASSERT_TRUE(shell->send_channel(7, {1, 2, 3}).ok());
  EXPECT_EQ(printed, (std::vector<std::string>{"a 1", "b {}"}));
  ASSERT_EQ(shell->events().size(), 2u);
  EXPECT_EQ(shell->events()[1].name, "b");
  ASSERT_EQ(shell->blocks().size(), 1u);
  EXPECT_EQ(shell->blocks()[0].channel_id, 7u);
}

TEST(HeadlessShell, WindowCallsAreRecordedAndNavigationCanFail) {
  auto shell = HeadlessShell::create();
  auto main = shell->window("main");
  main->unminimize();
  EXPECT_TRUE(main->navigate("http://localhost:5173/").ok());
  shell->fail_navigation("no web view");
  auto failed = main->navigate("http://localhost:5173/");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no web view");
  EXPECT_EQ(shell->window_calls(), (std::vector<std::string>{"main:unminimize", "main:navigate:http://localhost:5173/",
                                                             "main:navigate:http://localhost:5173/"}));
}

// A finished task's output is granted through the handle (never through a link): the page may
// then load that file in its canonical form, and nothing beside it; a file that does not
// exist is not admitted.
TEST(HeadlessShell, AnOutputGrantAdmitsTheWrittenFileAlone) {
  testing::TempDir dir;
  auto output = dir / "out.mp4";
  std::ofstream(output) << "12345";
  std::ofstream(dir / "neighbour.mp4") << "x";
  auto link = dir / "link.mp4";
  std::filesystem::create_symlink(output, link);
  auto shell = HeadlessShell::create();
  EXPECT_FALSE(shell->asset_scope().allows(output));
  // Never through a link, whatever it leads to.
  shell->allow_output_file(link.string());
  EXPECT_FALSE(shell->asset_scope().allows(output));
  shell->allow_output_file(output.string());
  EXPECT_TRUE(shell->asset_scope().allows(output));
  EXPECT_FALSE(shell->asset_scope().allows(dir / "neighbour.mp4"));
  EXPECT_FALSE(shell->asset_scope().allows(dir.path()));
  shell->allow_output_file((dir / "missing.mp4").string());
  EXPECT_FALSE(shell->asset_scope().allows(dir / "missing.mp4"));
}

}  // namespace
}  // namespace nolu::shell
