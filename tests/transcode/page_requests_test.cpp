// The converter's and the noise reduction's own requests (page_audio_requests.json, which
// the page's tests check against its builders) through their jobs, the sound read back with
// ffprobe: a lossless target keeps the source's rate, channels and bit depth; MP3 keeps a
// mono source mono and takes the rate nearest the source's that LAME has; a video's sound
// keeps its rate and channels; AC-3's 5.1 keeps its six channels in Opus too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/json.h"
#include "ipc/task_records.h"
#include "support/test_env.h"
#include "transcode/convert_audio.h"
#include "transcode/denoise_request.h"
#include "transcode/job_fixtures.h"
#include "transcode/page_table.h"
#include "transcode/probe_output.h"
#include "transcode/video/video_conversion.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;

ipc::Json recorded_requests() {
  std::ifstream in(fs::path(__FILE__).parent_path() / "page_audio_requests.json");
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = ipc::parse_json_text(text.str());
  EXPECT_TRUE(parsed.ok()) << "page_audio_requests.json does not read";
  return parsed.ok() ? *parsed : ipc::Json::object();
}

fs::path make_source(const ipc::Json& source) {
  return nolu::testing::media_fixture("page_" + source["name"].get<std::string>(),
                                      source["ffmpeg"].get<std::vector<std::string>>());
}

// The stream as ffprobe reads it: codec, rate, channels, and the bits of its samples.
struct Written {
  std::string codec_name;
  int sample_rate = 0;
  int channels = 0;
  int bits = 0;
  std::string channel_layout;
};

Written written(const fs::path& file) {
  std::stringstream fields(
      testing::probe_entry(file, "a:0", "codec_name,sample_rate,channels,bits_per_sample,bits_per_raw_sample"));
  std::vector<std::string> f;
  for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
  if (f.size() < 5) return {};
  const auto number = [](const std::string& v) { return v.empty() || v == "N/A" ? 0 : std::stoi(v); };
  const int raw = number(f[4]);
  return {f[0], number(f[1]), number(f[2]), raw != 0 ? raw : number(f[3]),
          testing::probe_entry(file, "a:0", "channel_layout")};
}

TEST(PageAudioRequests, KeepTheSourcesRateChannelsAndDepth) {
  const ipc::Json recorded = recorded_requests();
  ASSERT_TRUE(recorded.contains("cases"));
  const auto cases = recorded["cases"].get<std::vector<ipc::Json>>();
  const auto every_row = [](const ipc::Json&) { return true; };
  nolu::testing::TempDir dir;
  for (const auto& c : testing::table_rows(cases, every_row, 17, "page_audio_requests.json")) {
    const std::string name = c["source"].get<std::string>();
    const std::string format = c["format"].get<std::string>();
    SCOPED_TRACE(c["page"].get<std::string>() + ": " + name + " to " + format);
    fs::path input;
    for (const auto& source : recorded["sources"])
      if (source["name"] == name) input = make_source(source);
    ASSERT_FALSE(input.empty());

    // The page's request with this test's files in place of the page's paths.
    ipc::Json request = c["request"];
    const fs::path output = dir / (c["page"].get<std::string>() + "_" + fs::path(name).stem().string() + "." + format);
    request["args"]["input_path"] = input.string();
    request["args"]["output_path"] = output.string();
    auto read = ipc::parse_media_task_request(request.dump());
    ASSERT_TRUE(read.ok()) << read.error();
    testing::EventLog events;
    if (auto* denoise = std::get_if<ipc::DenoiseMediaArgs>(&read->args)) {
      // Settled as the queued task settles it; the page's inputs here are all sound.
      auto settled = denoise_request(*denoise);
      ASSERT_TRUE(settled);
      ASSERT_TRUE(std::holds_alternative<AudioConversionRequest>(*settled));
      auto done = convert_audio(std::get<AudioConversionRequest>(std::move(*settled)), events.sink());
      ASSERT_TRUE(done.ok()) << done.error();
    } else if (auto* video = std::get_if<ipc::VideoConversionArgs>(&read->args)) {
      auto done = convert_video(video_conversion_request(*video).value(), events.sink());
      ASSERT_TRUE(done.ok()) << done.error();
    } else {
      auto job = audio_conversion_request(std::get<ipc::AudioConversionArgs>(read->args));
      ASSERT_TRUE(job.ok()) << job.error();
      auto done = convert_audio(*job, events.sink());
      ASSERT_TRUE(done.ok()) << done.error();
    }

    const ipc::Json& expect = c["expect"];
    const Written w = written(output);
    EXPECT_EQ(w.codec_name, expect["codec_name"].get<std::string>());
    EXPECT_EQ(w.sample_rate, expect["sample_rate"].get<int>());
    EXPECT_EQ(w.channels, expect["channels"].get<int>());
    if (!expect["bits"].is_null()) {
      EXPECT_EQ(w.bits, expect["bits"].get<int>());
    }
    // A 5.1 labelled with side speakers (FFmpeg's AC-3 decoder) stays so where the
    // encoder takes it, and becomes the standard 5.1 where it does not (Opus).
    if (expect.contains("channel_layout")) {
      EXPECT_EQ(w.channel_layout, expect["channel_layout"].get<std::string>());
    }
  }
}

}  // namespace
}  // namespace nolu::transcode
