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
#include "support/declared_pictures.h"
#include "support/test_env.h"

namespace nolu::commands {
namespace {
namespace fs = std::filesystem;

class MediaCommandsTest : public ::testing::Test {
 protected:
  MediaCommandsTest() { add_media_bodies(bodies_); }

  Result<std::string> call(const std::string& name, ipc::Json args) {
    CommandCall call{shell::HeadlessShell::create(), services_, CommandArgs(name, std::move(args))};
    return bodies_.at(name)(call);
  }
  // The bodies' picture budget from now on: `memory`, shared with a thumbnail service.
  void use_budget(imaging::MemoryBudget& memory) {
    imaging::ThumbnailServiceConfig config;
    config.cache_dir = dir_ / "thumbnails";
    config.memory = &memory;
    services_.thumbnails = std::make_shared<imaging::ThumbnailService>(std::move(config));
    services_.memory = &memory;
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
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
  AppServices services_;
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
      {"write_media_metadata",
       {{"args",
         {{"input_path", mp4}, {"output_path", (dir_ / "tagged.mp4").string()}, {"metadata", {{"title", "t"}}}}}}},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name);
    fs::remove(dir_ / "tagged.mp4");
    imaging::MemoryBudget roomy(64ull << 20, 16ull << 20);
    use_budget(roomy);
    auto answered = call(name, args);
    EXPECT_TRUE(answered.ok()) << answered.error();
    EXPECT_GT(roomy.peak_in_use(), 0u);
    EXPECT_EQ(roomy.in_use(), 0u);

    imaging::MemoryBudget tiny(1ull << 20);
    use_budget(tiny);
    auto refused = call(name, args);
    ASSERT_FALSE(refused.ok());
    const std::string words = name == "probe_media_card_batch" ? "图片过大，超出可用内存: 320x240" : probes_refusal;
    EXPECT_NE(refused.error().find(words), std::string::npos) << refused.error();
    EXPECT_EQ(tiny.in_use(), 0u);
    services_ = AppServices{};  // before this round's budgets go
  }
}

// A 47 KB icon of 200 entries that each claim 11000x11000 is refused by every reader, in its
// words, before anything is decoded; a real icon of ten entries is read whole, every entry
// listed, and its card made.
TEST_F(MediaCommandsTest, AnIconOfManyClaimedPicturesIsRefusedAndARealOneReadWhole) {
  imaging::MemoryBudget memory(256ull << 20, 32ull << 20);
  use_budget(memory);
  const std::string claims = write("claims.ico", nolu::testing::declared::ico_of_claimed_pngs(200, 11000)).string();
  const std::string refusal = "image too large: 11000x11000";
  for (const char* name : {"probe_media_info", "get_detailed_media_info", "get_detailed_image_info"}) {
    const std::string text = failure(name, {{"path", claims}});
    EXPECT_NE(text.find(refusal), std::string::npos) << name << ": " << text;
  }
  const std::string card = failure("probe_media_card_batch", {{"paths", {claims}}});
  EXPECT_NE(card.find(refusal), std::string::npos) << card;

  const std::vector<std::uint32_t> sides = {16, 24, 32, 48, 64, 96, 128, 160, 200, 256};
  const std::string icon = write("app.ico", nolu::testing::declared::ico_of_bitmaps(sides)).string();
  const ipc::Json details = answer("get_detailed_media_info", {{"path", icon}});
  ASSERT_EQ(details["streams"].size(), sides.size());
  for (std::size_t i = 0; i < sides.size(); ++i) EXPECT_EQ(details["streams"][i]["width"], sides[i]);
  const ipc::Json cards =
      answer("probe_media_card_batch", {{"paths", {icon}}, {"thumbnailOptions", {{"width", 64}, {"height", 64}}}});
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["probe"]["kind"], "image");
  EXPECT_TRUE(cards[0]["thumbnail"].is_object()) << cards.dump();
  EXPECT_EQ(memory.in_use(), 0u);
  EXPECT_GT(memory.peak_in_use(), 0u) << "the reads were counted";
}

// Tiny run-length BMPs and TGAs that each decode to 11520x11520, in one card batch read by
// several readers at once: the decodes wait for each other instead of being refused, so the
// budget is never passed and every file ends with its card.
TEST_F(MediaCommandsTest, ACardBatchOfPicturesLargerThanTheCardsShareWaitsWithinTheBudget) {
  constexpr std::uint32_t kSide = 11520;
  imaging::MemoryBudget memory(1536ull << 20, 64ull << 20);  // one such picture's decode at a time
  use_budget(memory);
  const std::string bmp = nolu::testing::declared::run_length_bmp(kSide);
  const std::string tga = nolu::testing::declared::run_length_tga(kSide);
  ipc::Json paths = ipc::Json::array();
  // Few, as each decode is a picture of 400 MB: enough for every reader to wait once.
  for (const char* name : {"first.bmp", "screen.tga", "second.bmp"})
    paths.push_back(write(name, std::string_view(name).ends_with(".tga") ? tga : bmp).string());
  const ipc::Json cards =
      answer("probe_media_card_batch", {{"paths", paths}, {"thumbnailOptions", {{"width", 64}, {"height", 64}}}});
  ASSERT_EQ(cards.size(), paths.size());
  for (const auto& card : cards) {
    EXPECT_EQ(card["probe"]["details"]["details"]["width"], kSide) << card.dump();
    EXPECT_TRUE(card["thumbnail"].is_object()) << card.dump();
  }
  EXPECT_LE(memory.peak_in_use(), memory.capacity());
  EXPECT_GT(memory.peak_in_use(), std::uint64_t{kSide} * kSide * 3) << "each decode was counted";
  EXPECT_EQ(memory.in_use(), 0u);
}

}  // namespace
}  // namespace nolu::commands
