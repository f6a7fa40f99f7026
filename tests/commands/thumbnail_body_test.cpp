// generate_media_thumbnail answers null and then one media_thumbnail event per call.
#include <gtest/gtest.h>

#include "commands/bodies.h"
#include "imaging/thumbnail.h"
#include "shell/headless_shell.h"
#include "support/test_env.h"

namespace nolu::commands {
namespace {
using namespace std::chrono_literals;

// Runs the thumbnail body with a real thumbnail service that writes into a temporary folder.
// call() returns only the immediate answer, while the outcome arrives later as an event on the
// shell that the whole fixture shares. The events pile up over a test, so payloads() has to be
// asked for the total number of calls made so far, not for the latest ones.
class ThumbnailBodyTest : public ::testing::Test {
 protected:
  ThumbnailBodyTest() {
    add_thumbnail_bodies(bodies_);
    services_.thumbnails = std::make_shared<imaging::ThumbnailService>(dir_ / "thumbs");
  }

  Result<std::string> call(ipc::Json args) {
    CommandCall call{shell_, services_, CommandArgs("generate_media_thumbnail", std::move(args))};
    return bodies_.at("generate_media_thumbnail")(call);
  }

  // The payloads of the first `count` events, once they were all sent.
  std::vector<std::string> payloads(std::size_t count) {
    EXPECT_TRUE(shell_->wait_for_events("media_thumbnail", count, 20s));
    std::vector<std::string> out;
    for (const auto& event : shell_->events())
      if (event.name == "media_thumbnail") out.push_back(event.payload_json);
    return out;
  }

  nolu::testing::TempDir dir_;
  CommandBodies bodies_;
  AppServices services_;
  std::shared_ptr<shell::HeadlessShell> shell_ = shell::HeadlessShell::create();
};

TEST_F(ThumbnailBodyTest, AnswersNullThenSendsTheOutcome) {
  const std::string png =
      nolu::testing::media_fixture("thumb_body.png", {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1"})
          .string();
  // A missing file does not fail the call: the answer is null as usual and the error travels in
  // the event. The empty request id is sent back unchanged.
  EXPECT_EQ(call({{"requestId", ""}, {"path", "/no/such.mp4"}}).value(), "null");
  EXPECT_EQ(payloads(1)[0], R"({"requestId":"","result":null,"error":"[THUMBNAIL] 文件不存在: /no/such.mp4"})");

  EXPECT_EQ(call({{"requestId", "r"}, {"path", png}, {"options", nullptr}}).value(), "null");
  // Width 32 is half of the 64-pixel source, so the height follows as 48 / 2 = 24. The call before
  // it, with null options, keeps 64x48.
  EXPECT_EQ(call({{"requestId", "r"}, {"path", png}, {"options", {{"width", 32}, {"fitMode", "Cover"}}}}).value(),
            "null");
  // The count includes the missing-file event, which was awaited before these calls and so sits at
  // index 0. The other two share a request id and may come in either order.
  const auto sent = payloads(3);
  ASSERT_EQ(sent.size(), 3u);
  const std::string folder = (dir_ / "thumbs").string();
  for (const auto& payload : {sent[1], sent[2]}) {
    EXPECT_TRUE(payload.starts_with(R"({"requestId":"r","result":{"thumbnailPath":")" + folder + "/thumb_")) << payload;
    EXPECT_TRUE(payload.ends_with(R"("error":null})")) << payload;
  }
  // Whichever finished first, one event is 64x48 and the other 32x24.
  const bool first_is_full =
      sent[1].find(R"("dataUrl":null,"width":64,"height":48,"sourceWidth":64,"sourceHeight":48})") != std::string::npos;
  const std::string small = first_is_full ? sent[2] : sent[1];
  EXPECT_NE(small.find(R"("dataUrl":null,"width":32,"height":24,"sourceWidth":64,"sourceHeight":48})"),
            std::string::npos)
      << small;
}

TEST_F(ThumbnailBodyTest, ArgumentsThatDoNotReadFailTheCallAndSendNothing) {
  auto no_path = call({{"requestId", "r"}});
  ASSERT_FALSE(no_path.ok());
  EXPECT_EQ(no_path.error(), "command generate_media_thumbnail missing required key path");
  auto bad_options = call({{"requestId", "r"}, {"path", "/x"}, {"options", {{"width", "wide"}}}});
  ASSERT_FALSE(bad_options.ok());
  EXPECT_TRUE(bad_options.error().starts_with("invalid args `options` for command `generate_media_thumbnail`: "))
      << bad_options.error();
  // Waiting here is expected to run out: 50 ms pass without an event from either refused call.
  EXPECT_FALSE(shell_->wait_for_events("media_thumbnail", 1, 50ms));
}

}  // namespace
}  // namespace nolu::commands
