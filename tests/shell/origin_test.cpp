// Every origin decision of the shell reads an address the same way: the parser itself, the
// development front-end's set-up, the window (navigation policy and command bridge, which
// compare the origin of the address WebKit reports for the loaded page) and the origins of
// the content security policy.
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include "shell/config.h"
#include "shell/gtk/shell_core.h"
#include "shell/gtk/window_shell.h"
#include "shell/origin.h"
#include "shell/remote_frontend.h"

namespace nolu::shell::gtk {
namespace {

using Verdict = RemoteUrlVerdict;

// The address as WebKit writes it for the page it loads (WebKit's own URL parser).
std::string as_webkit_reports(const std::string& url) {
  g_autoptr(WebKitURIRequest) request = webkit_uri_request_new(url.c_str());
  const char* uri = webkit_uri_request_get_uri(request);
  return uri ? uri : "";
}

// A window without a display: its core and the application handle the set-up step uses.
// A development build's unless said otherwise (only such a build leaves the packed page).
class Window {
 public:
  explicit Window(bool development_build = true)
      : core_(std::make_shared<ShellCore>(options(development_build))), app_(make_gtk_app_handle(core_)) {}
  ~Window() {
    // Runs the posted loads (no web view, so they do nothing) so the core is released.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  Status navigate(const std::string& url) { return app_->window("main")->navigate(url); }
  // The check of the navigation policy and of the command bridge for a page at `url`.
  bool page_may_call_commands(const std::string& url) const {
    return core_->origin_allowed(origin_of_uri(as_webkit_reports(url)));
  }

 private:
  static WindowShellOptions options(bool development_build) {
    WindowShellOptions options;
    options.development_build = development_build;
    return options;
  }

  std::shared_ptr<ShellCore> core_;
  host::AppHandlePtr app_;
};

bool is_http_origin(const std::string& origin) {
  return origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0;
}

struct UrlCase {
  std::string url;
  std::string origin;  // as the parser writes it; "" when the address has none
  Verdict setup;       // of the development front-end
};

TEST(Origins, EverySiteReadsAnAddressAlike) {
  const std::vector<UrlCase> cases = {
      {"http://localhost:80/", "http://localhost", Verdict::Allowed},
      {"http://localhost:5173/", "http://localhost:5173", Verdict::Allowed},
      {"https://localhost:443", "https://localhost", Verdict::Allowed},
      {"https://localhost:80/", "https://localhost:80", Verdict::Allowed},
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173", Verdict::Allowed},
      {"http://[::1]:5173/", "http://[::1]:5173", Verdict::Allowed},
      {"http://LOCALHOST:5173", "http://localhost:5173", Verdict::Allowed},
      {"HTTP://LocalHost:05173/x?y#z", "http://localhost:5173", Verdict::Allowed},
      {"http://local%68ost:5173/", "http://localhost:5173", Verdict::Allowed},
      {"http://localhost/%00/%2F", "http://localhost", Verdict::Allowed},
      {"http://user@localhost:5173/", "", Verdict::NotAllowed},
      {"http://:@localhost/", "", Verdict::NotAllowed},
      {"http://localhost@evil.com/", "", Verdict::NotAllowed},
      {"http://evil.com\\@localhost/", "", Verdict::NotAllowed},
      {"http://localhost.evil.com", "http://localhost.evil.com", Verdict::NotAllowed},
      {"http://127.0.0.1.nip.io", "http://127.0.0.1.nip.io", Verdict::NotAllowed},
      {"http://127.0.0.2/", "http://127.0.0.2", Verdict::NotAllowed},
      {"https://example.com:8443/", "https://example.com:8443", Verdict::NotAllowed},
      {"ws://localhost/", "ws://localhost", Verdict::NotAllowed},
      {"nolu-app://localhost", "nolu-app://localhost", Verdict::NotAllowed},
      {"nolu-app://localhost/index.html", "nolu-app://localhost", Verdict::NotAllowed},
      {"file:///x", "", Verdict::NotAllowed},
      {"about:blank", "", Verdict::NotAllowed},
      {"javascript:alert(1)", "", Verdict::NotAllowed},
      {"junk", "", Verdict::NotUrl},
      {"http://", "", Verdict::NotUrl},
      {"http:localhost:5173", "", Verdict::NotUrl},
      {"http://localhost:65536/", "", Verdict::NotUrl},
      {"http://[::1/", "", Verdict::NotUrl},
      {std::string("http://localhost\0.evil.com/", 27), "", Verdict::NotUrl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const bool allowed = c.setup == Verdict::Allowed;
    EXPECT_EQ(origin_of_uri(c.url), c.origin);
    EXPECT_EQ(is_loopback_http(c.url), allowed);

    auto setup = check_remote_frontend_url(c.url);
    EXPECT_EQ(setup.verdict, c.setup);
    EXPECT_EQ(setup.origin, allowed ? c.origin : "");

    EXPECT_EQ(http_origin_of(c.url), is_http_origin(c.origin) ? std::optional(c.origin) : std::nullopt);

    Window window;
    const bool packed_page = c.origin == kPageOrigin;
    auto navigated = window.navigate(c.url);
    EXPECT_EQ(navigated.ok(), allowed || packed_page);
    if (!navigated.ok()) {
      EXPECT_EQ(navigated.error(),
                "the remote front-end must be a loopback address (localhost, 127.0.0.1 or [::1]): " + c.url);
    }
    // Once the window went there, the page WebKit loads may call commands, and only then.
    EXPECT_EQ(window.page_may_call_commands(c.url), allowed || packed_page);

    // The shipped program's window never leaves the packed page, loopback or not.
    Window shipped(false);
    auto refused = shipped.navigate(c.url);
    EXPECT_EQ(refused.ok(), packed_page);
    if (!refused.ok()) {
      EXPECT_EQ(refused.error(), "the remote front-end is read only by development builds: " + c.url);
    }
    EXPECT_EQ(shipped.page_may_call_commands(c.url), packed_page);
  }
}

TEST(WindowOptions, TheInspectorOpensOnlyInADevelopmentBuildOrUnderAutomation) {
  const auto options = [](std::vector<std::string> args, bool development_build) {
    WindowShellOptions made = window_shell_options(args);
    made.development_build = development_build;
    return made;
  };
  EXPECT_FALSE(inspector_enabled(true, options({"nolu"}, false)));
  EXPECT_TRUE(inspector_enabled(true, options({"nolu"}, true)));
  EXPECT_TRUE(inspector_enabled(true, options({"nolu", "--automation"}, false)));
  EXPECT_FALSE(inspector_enabled(false, options({"nolu", "--automation"}, true)));
}

TEST(Origins, ProblemsAreTold) {
  EXPECT_EQ(parse_origin("junk").error(), OriginProblem::NotUrl);
  EXPECT_EQ(parse_origin("https://").error(), OriginProblem::NotUrl);
  EXPECT_EQ(parse_origin("mailto:a@b").error(), OriginProblem::NoOrigin);
  EXPECT_EQ(parse_origin("nolu-app:///x").error(), OriginProblem::NoOrigin);
  EXPECT_EQ(parse_origin("https://a:b@a.example/").error(), OriginProblem::UserInfo);
  auto origin = parse_origin("http://[::1]:8080/x");
  ASSERT_TRUE(origin.ok());
  EXPECT_EQ(origin->host, "[::1]");
  EXPECT_EQ(origin->port, 8080);
}

TEST(Origins, SchemeOfAnAddress) {
  EXPECT_EQ(url_scheme("NoLu://auth/callback?code=x"), "nolu");
  EXPECT_EQ(url_scheme("nolu:x"), "nolu");
  EXPECT_EQ(url_scheme("/home/u/clip.mp4"), "");
  EXPECT_EQ(url_scheme("1nolu://x"), "");
  EXPECT_EQ(url_scheme(""), "");
}

}  // namespace
}  // namespace nolu::shell::gtk
