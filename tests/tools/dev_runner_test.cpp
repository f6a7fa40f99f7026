// nolu-dev reads its arguments as the product reads what the page sends and answers through
// the product's writers: text that is not UTF-8 gets the strict reader's error, never an abort,
// and a request is written as the queue stores it.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "ipc/json.h"
#include "support/test_env.h"

namespace nolu {
namespace {

struct RunnerCase {
  const char* what;
  std::vector<std::string> args;  // after --home DIR
  std::string input;              // standard input ("" for none)
  int exit_code;
  std::string out;  // the whole standard output
};

const std::string kHugeFontSize =
    R"({"type":"watermark","args":{"task_id":"t","input_path":"i","watermark":{"text":{"content":"c",)"
    R"("font_size":1e39,"color":"#FFFFFF","opacity":0.5,"x":"0","y":"0"}}}})";
const std::string kNonFinite = "non-finite value in required float field `font_size` of TextWatermark\n";

const RunnerCase kCases[] = {
    {"request with an infinite font size, value path",
     {"record", "MediaTaskRequest", "--value"},
     kHugeFontSize,
     1,
     kNonFinite},
    {"request with an infinite font size, text path", {"record", "MediaTaskRequest"}, kHugeFontSize, 1, kNonFinite},
    {"command name not UTF-8",
     {"invoke", "no_such\xff"},
     "",
     1,
     "{\"error\":\"invalid command name: invalid unicode code point at line 1 column 9\"}\n"},
    {"arguments not UTF-8",
     {"invoke", "get_task_history", "{\"a\":\"\xff\"}"},
     "",
     1,
     "{\"error\":\"invalid JSON arguments: invalid unicode code point at line 1 column 7\"}\n"},
    {"unknown command named in UTF-8",
     {"invoke", "no_such_caf\xc3\xa9"},
     "",
     1,
     "{\"error\":\"Command no_such_caf\xc3\xa9 not found\"}\n"},
    {"Latin-1 path to media kind",
     {"media", "kind", "caf\xe9.mp3"},
     "",
     1,
     "{\"error\":\"invalid path: invalid unicode code point at line 1 column 5\"}\n"},
    {"Latin-1 path to media details",
     {"media", "details", "caf\xe9.mp3"},
     "",
     1,
     "{\"error\":\"invalid path: invalid unicode code point at line 1 column 5\"}\n"},
    {"watermark description of a text part",
     {"watermark", "filter",
      R"({"text":{"content":"It's 10:30","font_size":24,"color":"#FFFFFF","opacity":0.5,"x":"10","y":"10"}})", "1920",
      "1080"},
     "",
     0,
     R"({"ok":"[in]drawtext=fontfile='@FONT@':expansion=none:text='It\\'\\''s 10\\:30':fontsize=24:fontcolor=0xFFFFFF@0.5:x=10:)"
     R"(y=10[wm_txt_0];[wm_txt_0]null[out];"})"
     "\n"},
    {"watermark with an empty text",
     {"watermark", "filter",
      R"({"text":{"content":"","font_size":24,"color":"red",)"
      R"("opacity":1,"x":"0","y":"0"}})",
      "64", "64"},
     "",
     1,
     "{\"error\":\"Text watermark content is empty\"}\n"},
    {"quote and control character in a path",
     {"media", "kind", "a\"b\n.mp3"},
     "",
     0,
     "{\"kind\":\"audio\",\"path\":\"a\\\"b\\n.mp3\"}\n"},
};

TEST(DevRunner, ReadsArgumentsAndWritesAnswersAsTheProductDoes) {
  testing::TempDir home;
  const std::string program = (testing::build_bin_dir() / "nolu-dev").string();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {program, "--home", home.path().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    if (!c.input.empty()) {
      // Standard input from a file, through a shell that only redirects.
      const auto input_file = home / "input.json";
      std::ofstream(input_file) << c.input;
      argv.insert(argv.begin(), {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", input_file.string()});
    }
    auto outcome = process::run(argv);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->signal, 0) << outcome->err;
    EXPECT_EQ(outcome->exit_code, c.exit_code) << outcome->err;
    // A blank font path draws with the packaged face from the program's resource folder.
    std::string expected = c.out;
    const std::string font = (testing::build_bin_dir() / "resources" / "fonts" / "NotoSansSC-Regular.otf").string();
    if (auto at = expected.find("@FONT@"); at != std::string::npos) expected.replace(at, 6, font);
    EXPECT_EQ(outcome->out, expected);
    if (outcome->out.starts_with("{")) {
      EXPECT_TRUE(ipc::parse_json_text(outcome->out).ok()) << outcome->out;
    }
  }
}

}  // namespace
}  // namespace nolu
