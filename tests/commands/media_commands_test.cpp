// The one-shot media commands on generated files: batches, cards, image information, the
// audio summary, the decoder summary and the metadata rewrite, as the page receives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/bodies.h"
#include "imaging/memory_budget.h"
#include "imaging/thumbnail.h"
#include "media/files/media_details.h"
#include "shell/headless_shell.h"
#include "support/test_env.h"

namespace nolu::commands {
namespace {
namespace fs = std::filesystem;

class MediaCommandsTest : public ::testing::Test {
 protected:
  MediaCommandsTest() { add_media_bodies(bodies_); }

  Result<std::string> call(const std::string& name, ipc::Json args, AppServices services = {}) {
    CommandCall call{shell::HeadlessShell::create(), std::move(services), CommandArgs(name, std::move(args))};
    return bodies_.at(name)(call);
  }
  ipc::Json answer(const std::string& name, ipc::Json args) {
    auto answered = call(name, std::move(args));
    EXPECT_TRUE(answered.ok()) << name << ": " << answered.error();
    if (!answered.ok()) return nullptr;
    auto parsed = ipc::parse_json_text(*answered);
    EXPECT_TRUE(parsed.ok()) << *answered;
    return parsed.ok() ? *parsed : ipc::Json();
  }
  std::string failure(const std::string& name, ipc::Json args) {
    auto answered = call(name, std::move(args));
    EXPECT_FALSE(answered.ok()) << name << " answered " << *answered;
    return answered.ok() ? "" : answered.error();
  }

  CommandBodies bodies_;
  nolu::testing::TempDir dir_;
};

fs::path png_file() {
  return nolu::testing::media_fixture("commands_red.png",
                                      {"-f", "lavfi", "-i", "color=red:size=32x24", "-frames:v", "1"});
}

TEST_F(MediaCommandsTest, BatchesAnswerOnePerPathAndStopAtTheFirstFailure) {
  const std::string wav = nolu::testing::sine_wav().string();
  const std::string mp4 = nolu::testing::h264_aac_mp4().string();
  for (const std::string name : {"get_detailed_media_info_batch", "probe_media_info_batch", "probe_media_card_batch"}) {
    EXPECT_EQ(answer(name, {{"paths", ipc::Json::array()}}), ipc::Json::array()) << name;
    auto both = answer(name, {{"paths", {wav, mp4, wav}}});
    ASSERT_EQ(both.size(), 3u) << name;
    EXPECT_EQ(both[0], both[2]) << name;
    EXPECT_NE(both[0], both[1]) << name;
  }
  // The second path's own text; the third (a folder, with a text of its own) is never read.
  const std::string missing = (dir_ / "missing.mp4").string();
  auto alone = media::read_media_details(missing);
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(failure("get_detailed_media_info_batch", {{"paths", {wav, missing, dir_.path().string()}}}), alone.error());
  EXPECT_EQ(failure("probe_media_info_batch", {{"paths", {wav, missing, dir_.path().string()}}}),
            failure("probe_media_info", {{"path", missing}}));
}

TEST_F(MediaCommandsTest, CardOptionsAbsentNullOrEmptyGiveTheSameCardsAndBadOnesReadNoFile) {
  const std::string wav = nolu::testing::sine_wav().string();
  const ipc::Json paths = {wav};
  auto absent = answer("probe_media_card_batch", {{"paths", paths}});
  EXPECT_EQ(answer("probe_media_card_batch", {{"paths", paths}, {"thumbnailOptions", nullptr}}), absent);
  EXPECT_EQ(answer("probe_media_card_batch", {{"paths", paths}, {"thumbnailOptions", ipc::Json::object()}}), absent);
  ASSERT_EQ(absent.size(), 1u);
  EXPECT_EQ(absent[0]["probe"]["kind"], "audio");
  EXPECT_TRUE(absent[0]["thumbnail"].is_null());

  // A missing file would fail with its own text: the options are refused first.
  const ipc::Json missing = {(dir_ / "missing.mp4").string()};
  EXPECT_TRUE(failure("probe_media_card_batch", {{"paths", missing}, {"thumbnailOptions", {{"width", -1}}}})
                  .starts_with("invalid args `thumbnailOptions` for command `probe_media_card_batch`: "));
  EXPECT_TRUE(failure("probe_media_card_batch", {{"paths", "x"}, {"thumbnailOptions", {{"width", -1}}}})
                  .starts_with("invalid args `paths`"));
}

// A data disk that takes no file (here: the cache folder's parent is a regular file, so
// the folder cannot be made) still gives every card of the batch its thumbnail.
TEST_F(MediaCommandsTest, CardsKeepTheirThumbnailsWhenTheCacheFolderCannotBeWritten) {
  const fs::path blocker = dir_ / "nolu";
  std::ofstream(blocker) << "a file where the data folder should be";
  AppServices services;
  services.thumbnails = std::make_shared<imaging::ThumbnailService>(blocker / "thumbnails");
  const std::string mp4 = nolu::testing::h264_aac_mp4().string();
  const std::string png = png_file().string();
  CommandCall batch{
      shell::HeadlessShell::create(), services,
      CommandArgs("probe_media_card_batch",
                  ipc::Json{{"paths", {mp4, png}}, {"thumbnailOptions", {{"width", 64}, {"height", 64}}}})};
  auto answered = bodies_.at("probe_media_card_batch")(batch);
  ASSERT_TRUE(answered.ok()) << answered.error();
  auto cards = ipc::parse_json_text(*answered);
  ASSERT_TRUE(cards.ok());
  ASSERT_EQ(cards->size(), 2u);
  for (const auto& card : *cards) {
    ASSERT_TRUE(card["thumbnail"].is_object()) << card.dump();
    const fs::path thumbnail = card["thumbnail"]["thumbnailPath"].get<std::string>();
    EXPECT_TRUE(fs::is_regular_file(thumbnail)) << thumbnail;
    EXPECT_GT(fs::file_size(thumbnail), 0u) << thumbnail;
    EXPECT_EQ(thumbnail.string().find(blocker.string()), std::string::npos) << thumbnail;
  }
}

TEST_F(MediaCommandsTest, ImageInformationComesFromTheImageReaderAlone) {
  auto info = answer("get_detailed_image_info", {{"path", png_file().string()}});
  EXPECT_EQ(info["streams"][0]["codec_type"], "video");
  EXPECT_EQ(info["streams"][0]["width"], 32);
  // FFmpeg reads a WAV file; the image reader does not.
  const std::string text = failure("get_detailed_image_info", {{"path", nolu::testing::sine_wav().string()}});
  EXPECT_TRUE(text.starts_with("无法识别图片格式: ") || text.starts_with("无法解码图片: ")) << text;
}

TEST_F(MediaCommandsTest, APathHoldingANulIsRefusedBeforeAnyFileIsRead) {
  // The system would read the real file before the NUL.
  const std::string cut = png_file().string() + std::string(1, '\0') + ".wav";
  const std::string refusal = "a path cannot hold a NUL character";
  for (const std::string name : {"get_detailed_media_info", "get_detailed_image_info", "probe_media_info",
                                 "get_audio_file_info", "get_media_info"}) {
    const std::string text = failure(name, {{"path", cut}});
    EXPECT_EQ(text, "invalid args `path` for command `" + name + "`: invalid path: " + refusal) << name;
  }
  for (const std::string name : {"get_detailed_media_info_batch", "probe_media_info_batch", "probe_media_card_batch"})
    EXPECT_NE(failure(name, {{"paths", {png_file().string(), cut}}}).find(refusal), std::string::npos) << name;
  const std::string out = (dir_ / "out.png").string();
  const std::string metadata = failure("write_media_metadata", {{"args",
                                                                 {{"input_path", png_file().string()},
                                                                  {"output_path", out + std::string(1, '\0') + "x"},
                                                                  {"metadata", ipc::Json::object()}}}});
  EXPECT_NE(metadata.find(refusal), std::string::npos) << metadata;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(MediaCommandsTest, TheAudioFormatWordFollowsTheNameAlone) {
  const auto wav = nolu::testing::sine_wav();
  const std::pair<std::string, std::string> names[] = {
      {"tone.WAV", "wav"}, {"tone.x.Wav", "wav"}, {"tone", "unknown"}, {".tone", "unknown"}, {"tone.", ""}};
  for (const auto& [name, format] : names) {
    fs::copy_file(wav, dir_ / name);
    auto info = answer("get_audio_file_info", {{"path", (dir_ / name).string()}});
    EXPECT_EQ(info["format"], format) << name;
    EXPECT_EQ(info["size"], fs::file_size(wav)) << name;
  }
}

TEST_F(MediaCommandsTest, AnUnknownContainerDurationIsZero) {
  const auto raw = nolu::testing::media_fixture(
      "commands_raw.h264", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-c:v", "libx264"});
  auto summary = call("get_media_info", {{"path", raw.string()}});
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_NE(summary->find(R"("duration":0.0,)"), std::string::npos) << *summary;
  EXPECT_NE(summary->find(R"("codec":"h264")"), std::string::npos) << *summary;
}

TEST_F(MediaCommandsTest, MetadataIsWrittenOnACopyAndTheInputIsNeverTheOutput) {
  const auto input = dir_ / "in.mp4";
  fs::copy_file(nolu::testing::h264_aac_mp4(), input);
  const auto output = dir_ / "out.mp4";
  std::ofstream(output) << "an older file";
  const ipc::Json args = {
      {"input_path", input.string()}, {"output_path", output.string()}, {"metadata", {{"title", "New"}}}};
  EXPECT_TRUE(answer("write_media_metadata", {{"args", args}}).is_null());
  auto details = answer("get_detailed_media_info", {{"path", output.string()}});
  EXPECT_EQ(details["tags"]["title"], "New");

  const auto size = fs::file_size(input);
  EXPECT_EQ(
      failure("write_media_metadata",
              {{"args",
                {{"input_path", input.string()}, {"output_path", input.string()}, {"metadata", ipc::Json::object()}}}}),
      "Input and output path must be different");
  EXPECT_EQ(fs::file_size(input), size);
  const std::string missing = (dir_ / "none.mp4").string();
  EXPECT_EQ(failure("write_media_metadata",
                    {{"args", {{"input_path", missing}, {"output_path", missing}, {"metadata", ipc::Json::object()}}}}),
            "Input file not found: " + missing);
  EXPECT_TRUE(
      failure("write_media_metadata", {{"args", {{"input_path", input.string()}, {"output_path", output.string()}}}})
          .starts_with("invalid args `args` for command `write_media_metadata`: missing field `metadata`"));
}

// Every command opens its files as local files only: a playlist naming a readable local
// file is not followed by any of them.
TEST_F(MediaCommandsTest, APlaylistNamingALocalFileIsNeverFollowed) {
  const auto list = dir_ / "list.m3u8";
  std::ofstream(list) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                      << nolu::testing::sine_wav().string() << "\n#EXT-X-ENDLIST\n";
  const std::string path = list.string();
  const std::pair<std::string, ipc::Json> cases[] = {
      {"get_media_info", {{"path", path}}},
      {"get_detailed_media_info", {{"path", path}}},
      {"get_detailed_media_info_batch", {{"paths", {path}}}},
      {"probe_media_info", {{"path", path}}},
      {"probe_media_card_batch", {{"paths", {path}}}},
      {"get_audio_file_info", {{"path", path}}},
      {"write_media_metadata",
       {{"args",
         {{"input_path", path}, {"output_path", (dir_ / "out.wav").string()}, {"metadata", ipc::Json::object()}}}}},
  };
  for (const auto& [name, args] : cases) {
    auto answered = call(name, args);
    EXPECT_FALSE(answered.ok()) << name << " followed the playlist: " << *answered;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
}

// Every command that reads a file for the page hands its reads the process's picture
// budget: what the file's pictures take is asked for before they are decoded, refused in
// the budget's words when it can never fit, and all of it given back with the answer.
TEST_F(MediaCommandsTest, EveryFileCommandAsksTheBudgetForThePicturesItDecodes) {
  const std::string mp4 = nolu::testing::h264_aac_mp4().string();  // 320x240
  const std::string probes_refusal = "image too large: 320x240";
  const std::pair<std::string, ipc::Json> cases[] = {
      {"get_media_info", {{"path", mp4}}},
      {"get_audio_file_info", {{"path", mp4}}},
      {"get_detailed_media_info", {{"path", mp4}}},
      {"probe_media_info", {{"path", mp4}}},
      {"probe_media_card_batch", {{"paths", {mp4}}}},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name);
    imaging::MemoryBudget roomy(64ull << 20, 16ull << 20);
    AppServices services;
    services.memory = &roomy;
    auto answered = call(name, args, services);
    EXPECT_TRUE(answered.ok()) << answered.error();
    EXPECT_GT(roomy.peak_in_use(), 0u);
    EXPECT_EQ(roomy.in_use(), 0u);

    imaging::MemoryBudget tiny(1ull << 20);
    services.memory = &tiny;
    auto refused = call(name, args, services);
    ASSERT_FALSE(refused.ok());
    const std::string words = name == "probe_media_card_batch" ? "图片过大，超出可用内存: 320x240" : probes_refusal;
    EXPECT_NE(refused.error().find(words), std::string::npos) << refused.error();
    EXPECT_EQ(tiny.in_use(), 0u);
  }
}

}  // namespace
}  // namespace nolu::commands
