// The compressor page's own requests for sound (page_compress_audio_requests.json, which the
// page's tests check against its builders) through the job: a compression never hands back a
// bigger file. Where only the encoding was asked (the source's format, no silence cut, no
// gain) and the encode came out no smaller, the source's own bytes stand in; a request whose
// encoder gets no frame at all fails with its reason and leaves nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/json.h"
#include "ipc/task_records.h"
#include "support/test_env.h"
#include "transcode/compress_audio.h"
#include "transcode/job_fixtures.h"
#include "transcode/probe_output.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;

ipc::Json recorded_compress_requests() {
  std::ifstream in(fs::path(__FILE__).parent_path() / "page_compress_audio_requests.json");
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = ipc::parse_json_text(text.str());
  EXPECT_TRUE(parsed.ok()) << "page_compress_audio_requests.json does not read";
  return parsed.ok() ? *parsed : ipc::Json::object();
}

std::string bytes_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageCompressRequests, NeverHandBackABiggerFile) {
  const ipc::Json recorded = recorded_compress_requests();
  ASSERT_TRUE(recorded.contains("cases"));
  nolu::testing::TempDir dir;
  int n = 0;
  for (const auto& c : recorded["cases"]) {
    const std::string name = c["source"].get<std::string>();
    SCOPED_TRACE(name + " " + c["request"]["args"].dump());
    fs::path input;
    for (const auto& source : recorded["sources"])
      if (source["name"] == name)
        input = nolu::testing::media_fixture("page_compress_" + name, source["ffmpeg"].get<std::vector<std::string>>());
    ASSERT_FALSE(input.empty());

    // The page's request with this test's files in place of the page's paths.
    ipc::Json request = c["request"];
    const fs::path page_output = request["args"]["output_path"].get<std::string>();
    const fs::path output = dir / (std::to_string(n++) + "_" + page_output.filename().string());
    request["args"]["input_path"] = input.string();
    request["args"]["output_path"] = output.string();
    auto read = ipc::parse_media_task_request(request.dump());
    ASSERT_TRUE(read.ok()) << read.error();
    testing::EventLog events;
    auto done = compress_audio(audio_compression_request(std::get<ipc::AudioCompressionArgs>(read->args)).value(),
                               events.sink());

    const ipc::Json& expect = c["expect"];
    if (expect["outcome"] == "fails") {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().text(), expect["error"].get<std::string>());
      EXPECT_FALSE(fs::exists(output));
      continue;
    }
    ASSERT_TRUE(done.ok()) << done.error();
    const auto in = fs::file_size(input), out = fs::file_size(done->path);
    EXPECT_LE(out, in) << "the compressed file is larger than its source";
    // Beside the ffmpeg program at the same settings: the same codec, and the source's bytes
    // only where the program's own encode is no smaller either.
    const auto& args = request["args"];
    const fs::path reference = dir / ("ffmpeg_" + output.filename().string());
    std::string command = "ffmpeg -v error -y -i '" + input.string() + "' -c:a " + args["codec"].get<std::string>();
    if (args["codec"] == "libvorbis") command += " -b:a " + std::to_string(args["bitrate"].get<int>()) + "k";
    command += " -ar " + std::to_string(args["sample_rate"].get<int>()) + " '" + reference.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const bool kept = bytes_of_file(done->path) == bytes_of_file(input);
    if (kept) EXPECT_GE(fs::file_size(reference), in) << "the source stood in for an encode ffmpeg makes smaller";
    else
      EXPECT_EQ(testing::probe_entry(done->path, "a:0", "codec_name"),
                testing::probe_entry(reference, "a:0", "codec_name"));
  }
}

}  // namespace
}  // namespace nolu::transcode
