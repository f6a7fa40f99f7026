/*
 * Checks that variables whose names begin with WEBKIT_INSPECTOR_ are taken out of the process
 * environment and reported by name, while similar names stay.
 */
#include "shell/inspector_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/test_env.h"

namespace nolu::shell {
namespace {

// WebKit's two inspector servers and any later kin go; everything else, WebKit's own other
// settings included, stays.
TEST(InspectorEnvironment, OnlyTheInspectorVariablesAreRemoved) {
  testing::ScopedEnv env;
  const char* dropped[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"};
  // The last two are near misses: one has the prefix in the middle of its name, the other stops
  // one letter short of it.
  const char* kept[] = {"WEBKIT_DISABLE_COMPOSITING_MODE", "NOLU_REMOTE_FRONTEND_URL", "MY_WEBKIT_INSPECTOR_SERVER",
                        "WEBKIT_INSPECTO"};
  for (const char* name : dropped) env.set(name, "127.0.0.1:9222");
  for (const char* name : kept) env.set(name, "127.0.0.1:9222");
  // A variable set to empty text still exists and must go too.
  env.set("WEBKIT_INSPECTOR_EMPTY", "");

  auto removed = drop_web_inspector_variables();
  // The environment has no guaranteed order, so the names are sorted before comparing.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"WEBKIT_INSPECTOR_EMPTY", "WEBKIT_INSPECTOR_HTTP_SERVER",
                                               "WEBKIT_INSPECTOR_PIPE", "WEBKIT_INSPECTOR_SERVER"}));
  for (const char* name : dropped) EXPECT_EQ(std::getenv(name), nullptr) << name;
  EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_EMPTY"), nullptr);
  for (const char* name : kept) EXPECT_NE(std::getenv(name), nullptr) << name;
  // A second call finds nothing left to remove.
  EXPECT_TRUE(drop_web_inspector_variables().empty());
}

}  // namespace
}  // namespace nolu::shell
