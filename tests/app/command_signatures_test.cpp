// The command table's signatures against the names and against what each body really reads:
// a call that gives one argument a value of no argument type must fail on that argument, or on
// the first required argument before it, which the call left out.
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "app/command_names.h"
#include "app/command_signatures.h"
#include "app/command_table.h"
#include "shell/headless_shell.h"

namespace nolu::app {
namespace {
using namespace std::chrono_literals;

Result<std::string> answer_of(const host::Router& router, std::string name, ipc::Json args) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  router(shell::HeadlessShell::create(), host::Invocation{std::move(name), std::move(args), "main"},
         [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
  if (future.wait_for(10s) != std::future_status::ready) return err("no answer");
  return future.get();
}

TEST(CommandSignatures, OnePerCommandNameInTheNamesOrderGroupByGroup) {
  const auto& signatures = command_signatures();
  ASSERT_EQ(signatures.size(), kCommandNames.size());
  for (std::size_t i = 0; i < signatures.size(); ++i) EXPECT_EQ(signatures[i].name, kCommandNames[i].name) << i;
}

TEST(CommandSignatures, EveryArgumentIsReadUnderItsKeyInTheTablesOrder) {
  const host::Router router = make_command_router(commands::AppServices{});
  int checked = 0;
  for (const ipc::CommandSignature& command : command_signatures()) {
    for (std::size_t i = 0; i < command.args.size(); ++i) {
      const ipc::CommandArgSignature& arg = command.args[i];
      std::string expected;
      for (std::size_t j = 0; j < i && expected.empty(); ++j) {
        if (!command.args[j].optional) {
          expected =
              "command " + std::string(command.name) + " missing required key " + std::string(command.args[j].key);
        }
      }
      if (expected.empty()) {
        expected = "invalid args `" + std::string(arg.key) + "` for command `" + std::string(command.name) + "`";
      }
      ipc::Json args = ipc::Json::object();
      args[std::string(arg.key)] = ipc::Json::array({true});
      auto answer = answer_of(router, std::string(command.name), std::move(args));
      ASSERT_FALSE(answer.ok()) << command.name << " " << arg.key;
      EXPECT_EQ(answer.error().rfind(expected, 0), 0u) << command.name << " " << arg.key << ": " << answer.error();
      ++checked;
    }
  }
  EXPECT_GT(checked, 40);
}

}  // namespace
}  // namespace nolu::app
