/*
 * Pins down what the window may call, which addresses may be opened, and the wording of the
 * refusals. Plugin commands are looked up by their full "plugin:name|command" key, the program's
 * own commands pass by window alone, and addresses are judged by their scheme and form.
 */
#include <gtest/gtest.h>

#include "shell/permissions.h"

namespace nolu::shell {
namespace {

TEST(Permissions, RefusalTexts) {
  // The refused name or address is put into the text unchanged, including the "plugin:" prefix.
  EXPECT_EQ(command_not_allowed_text("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
  EXPECT_EQ(forbidden_path_text("/etc/passwd"), "forbidden path: /etc/passwd");
  EXPECT_EQ(url_not_allowed_text("file:///etc/passwd"), "Not allowed to open url file:///etc/passwd");
}

// Keys are matched exactly: "plugin:fs|read_dir" is granted, but the same key with a trailing
// space or with "FS" is not, nor is the bare prefix "plugin:".
TEST(Permissions, WindowTableGrantsWhatThePageUsesOnly) {
  for (const char* key : {"plugin:log|log",
                          "plugin:event|listen",
                          "plugin:event|unlisten",
                          "plugin:dialog|open",
                          "plugin:dialog|save",
                          "plugin:dialog|message",
                          "plugin:dialog|confirm",
                          "plugin:fs|read_dir",
                          "plugin:fs|stat",
                          "plugin:path|resolve_directory",
                          "plugin:opener|open_url",
                          "plugin:opener|reveal_item_in_dir",
                          "plugin:deep-link|get_current",
                          "plugin:updater|check",
                          "plugin:updater|download_and_install",
                          "plugin:process|restart",
                          "plugin:resources|close",
                          "plugin:app|version",
                          "plugin:app|name",
                          "plugin:app|identifier",
                          "plugin:secure-store|get",
                          "plugin:secure-store|set",
                          "plugin:secure-store|delete"})
    EXPECT_TRUE(window_may_call("main", key)) << key;
  // Writing, removing, changing the window, exiting and registering schemes stay out.
  for (const char* key :
       {"plugin:window|set_title", "plugin:window|close", "plugin:process|exit", "plugin:fs|write_file",
        "plugin:fs|remove", "plugin:fs|rename", "plugin:fs|read_file", "plugin:opener|open_path",
        "plugin:deep-link|register", "plugin:webview|create_webview", "plugin:dialog|ask", "plugin:shell|execute",
        "plugin:fs|read_dir ", "plugin:FS|read_dir", "plugin:secure-store|list", "plugin:secure-store|clear",
        "plugin:updater|download", "plugin:"})
    EXPECT_FALSE(window_may_call("main", key)) << key;
}

TEST(Permissions, ProgramCommandsSkipTheTableOnlyInMain) {
  auto acl = window_command_acl();
  // Without the "plugin:" prefix a name needs no entry in the table, as long as the window is
  // "main".
  EXPECT_TRUE(acl("main", "media_task_submit"));
  EXPECT_TRUE(acl("main", "get_task_history"));
  EXPECT_TRUE(acl("main", "anything_else"));  // unknown names are answered "not found" by the router
  EXPECT_FALSE(acl("other", "media_task_submit"));
  // This key is granted to "main", so the refusal comes from the window's label.
  EXPECT_FALSE(acl("other", "plugin:log|log"));
}

TEST(Permissions, OpenerScope) {
  for (const char* url :
       {"https://example.org/a?b", "http://localhost:5173/", "mailto:a@b.c", "tel:+123", "HTTPS://X.Y"})
    EXPECT_TRUE(check_opener_url(url).ok()) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "https://", "", "nolu://auth"}) {
    auto status = check_opener_url(url);
    // Stops the test here, since the next line reads the error of a refused status.
    ASSERT_FALSE(status.ok()) << url;
    EXPECT_EQ(status.error(), std::string("Not allowed to open url ") + url);
  }
}

}  // namespace
}  // namespace nolu::shell
