/*
 * Checks the application's fixed settings, the deep link picked from the command line, and the
 * content security policy derived from the configured service addresses. The settings and deep
 * link tests use make_app_config, while the policy tests start from a default AppConfig and set
 * only the addresses they need. A separate test checks that the generated context joins the
 * configuration with a non-empty packed page and the permissions.
 */
#include <gtest/gtest.h>

#include "shell/config.h"
#include "shell/generated_context.h"

namespace nolu::shell {
namespace {

TEST(AppConfig, IdentityAndWindow) {
  const AppConfig c = make_app_config();
  EXPECT_EQ(c.product_name, "nolu");
  EXPECT_EQ(c.version, "0.1.7");
  EXPECT_EQ(c.identifier, "com.nolu");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.title, "nolu");
  EXPECT_EQ(c.main_window.url, "index.html");
  EXPECT_EQ(c.main_window.width, 980);
  EXPECT_EQ(c.main_window.height, 600);
  // The minimum equals the opening size, so the window may grow but not shrink below it.
  EXPECT_EQ(c.main_window.min_width, 980);
  EXPECT_EQ(c.main_window.min_height, 600);
  EXPECT_TRUE(c.main_window.devtools);
  ASSERT_EQ(c.deep_link_schemes.size(), 1u);
  EXPECT_EQ(c.deep_link_schemes[0], "nolu");
  // The addresses are build settings; empty means "not configured".
  ASSERT_EQ(c.updater_endpoints.size(), 1u);
  if (!c.updater_endpoints[0].empty()) {
    EXPECT_NE(c.updater_endpoints[0].find("/api/app/latest"), std::string::npos) << c.updater_endpoints[0];
  }
}

TEST(AppConfig, UnconfiguredServicesStayOutOfThePolicy) {
  AppConfig c;
  c.updater_endpoints = {""};
  std::string csp = content_security_policy(c);
  // The semicolon directly after nolu-asset: shows that the empty endpoint added no source to the
  // list.
  EXPECT_NE(csp.find("connect-src 'self' nolu-asset:;"), std::string::npos) << csp;
}

TEST(AppConfig, LaunchDeepLink) {
  const AppConfig c = make_app_config();
  EXPECT_EQ(launch_deep_link({"/usr/bin/nolu", "nolu://auth/callback?code=1&state=2"}, c),
            "nolu://auth/callback?code=1&state=2");
  // The scheme matches in any letter case, other arguments before the link are passed over, and
  // the link comes back as it was typed.
  EXPECT_EQ(launch_deep_link({"/usr/bin/nolu", "--automation", "NOLU://auth/callback"}, c), "NOLU://auth/callback");
  EXPECT_FALSE(launch_deep_link({"/usr/bin/nolu", "https://example.org"}, c));
  EXPECT_FALSE(launch_deep_link({"/usr/bin/nolu", "nolu:"}, c));
  // The first element is the program's own path and is not considered, even when it looks like a
  // link.
  EXPECT_FALSE(launch_deep_link({"nolu://program/path/is/not/an/argument"}, c));
  // "nolux" merely begins like the configured scheme, so the whole scheme name has to match.
  EXPECT_FALSE(launch_deep_link({"/usr/bin/nolu", "/home/u/nolu.mp4", "nolux://a"}, c));
}

TEST(AppConfig, ContentSecurityPolicy) {
  AppConfig c;
  c.account_base_url = "https://Account.Example:8443/base";
  c.updater_endpoints = {"https://update.example/api/app/latest"};
  c.analytics_url = "https://stats.example/collect";
  std::string csp = content_security_policy(c);
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self' nolu-asset: https://account.example:8443 https://update.example "
                     "https://stats.example;"),
            std::string::npos)
      << csp;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

TEST(AppConfig, HttpOrigins) {
  EXPECT_EQ(http_origin_of("https://a.example/x?y"), "https://a.example");
  EXPECT_EQ(http_origin_of("http://127.0.0.1:5173"), "http://127.0.0.1:5173");
  // A scheme other than http or https, user information before the host, and a missing "//" each
  // give no origin.
  EXPECT_FALSE(http_origin_of("ftp://a.example"));
  EXPECT_FALSE(http_origin_of("https://user@a.example"));
  EXPECT_FALSE(http_origin_of("https:a.example"));
}

}  // namespace
}  // namespace nolu::shell

namespace nolu::shell {
namespace {

// The context the programs that serve the page build: the configuration, the packed page
// (the program's own, with its entry page) and the window's permission table.
TEST(GeneratedContext, NamesTheWindowThePackedPageAndThePermissions) {
  const GeneratedContext context = generated_context();
  EXPECT_EQ(context.config.main_window.label, "main");
  EXPECT_EQ(context.config.deep_link_schemes, std::vector<std::string>{"nolu"});
  // Must hold before the entry count is read through the pointer.
  ASSERT_NE(context.assets, nullptr);
  EXPECT_GT(context.assets->entry_count, 0u);
  EXPECT_TRUE(context.permissions);
}

}  // namespace
}  // namespace nolu::shell
