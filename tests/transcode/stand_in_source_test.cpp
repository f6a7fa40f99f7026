// When a compression that asked only for the encoding comes out no smaller, the source's own
// bytes stand in: they are read from the file the job opened and written through the
// partial file the job holds. A link someone renames over the partial file is never written
// through (the linked file keeps its bytes and its mode), a file renamed over the input's
// name is never what stands in, and the output gets no mode of the source's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "job/output_reservation.h"
#include "support/test_env.h"
#include "transcode/compress_audio.h"
#include "transcode/job_fixtures.h"
#include "transcode/video/video_compression.h"
#include "transcode/video/video_compression_request.h"

namespace nolu::transcode {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;

std::string stand_in_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void stand_in_write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A source encoded far below the rate the compression asks, so that the encode comes out
// bigger and the source stands in.
struct Compression {
  std::string name;
  fs::path source;
  std::string extension;
  std::function<job::JobResult<ipc::MediaDetails>(const fs::path& input, const fs::path& output)> run;
};

std::vector<Compression> compressions() {
  const fs::path mp3 = nolu::testing::media_fixture(
      "stand_in_32k.mp3",
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "libmp3lame", "-b:a", "32k"});
  const fs::path mp4 = nolu::testing::media_fixture(
      "stand_in_low_rate.mp4", {"-f",        "lavfi",    "-i",      "testsrc2=size=160x120:rate=25:duration=1",
                                "-f",        "lavfi",    "-i",      "sine=frequency=440:sample_rate=44100:duration=1",
                                "-shortest", "-c:v",     "libx264", "-preset",
                                "ultrafast", "-pix_fmt", "yuv420p", "-b:v",
                                "20k",       "-c:a",     "aac",     "-b:a",
                                "32k"});
  return {
      {"audio", mp3, ".mp3",
       [](const fs::path& input, const fs::path& output) {
         AudioCompressionRequest request;
         request.input_path = input.string();
         request.output_path = output.string();
         request.format = "mp3";
         request.encoding.codec = "libmp3lame";
         request.encoding.bitrate = 320.0f;
         return compress_audio(request, EventLog{}.sink());
       }},
      {"video", mp4, ".mp4",
       [](const fs::path& input, const fs::path& output) {
         ipc::VideoCompressionArgs args;
         args.task_id = "t1";
         args.input_path = input.string();
         args.output_path = output.string();
         args.bitrate = 8000;
         return compress_video(video_compression_request(args).value(), EventLog{}.sink());
       }},
  };
}

// A source of the test's own with a mode no output should copy.
fs::path own_source(const fs::path& dir, const Compression& compression) {
  const fs::path source = dir / ("source" + compression.extension);
  fs::copy_file(compression.source, source);
  fs::permissions(source, fs::perms(0666));
  return source;
}

TEST(StandInSource, WrittenThroughTheHeldPartialFileAndReadFromTheOpenedInput) {
  for (const Compression& compression : compressions()) {
    SCOPED_TRACE(compression.name);
    ASSERT_FALSE(compression.source.empty());
    {
      // The road itself: the source's bytes, in a file of the output's own mode.
      nolu::testing::TempDir dir;
      const fs::path source = own_source(dir.path(), compression);
      const fs::path output = dir / ("out" + compression.extension);
      auto done = compression.run(source, output);
      ASSERT_TRUE(done.ok()) << done.error();
      EXPECT_TRUE(stand_in_bytes(output) == stand_in_bytes(source)) << "the source did not stand in";
      EXPECT_NE(mode_of(output), mode_of(source));
    }
    {
      // A link to a private file renamed over the partial file before the check.
      nolu::testing::TempDir dir;
      const fs::path source = own_source(dir.path(), compression);
      const fs::path output = dir / ("out" + compression.extension);
      const fs::path victim = dir / "private.txt";
      stand_in_write(victim, "the user's own\n");
      fs::permissions(victim, fs::perms(0600));
      job::SizeCheckHook before([&](const std::string& write_path) {
        const fs::path link = dir / "link";
        fs::create_symlink(victim, link);
        fs::rename(link, write_path);
      });
      auto done = compression.run(source, output);
      EXPECT_EQ(stand_in_bytes(victim), "the user's own\n");
      EXPECT_EQ(mode_of(victim), 0600u);
      EXPECT_FALSE(done.ok()) << "the job answered success for an output replaced under it";
    }
    {
      // Another file renamed over the input's name before the check: the file the job read
      // still stands in.
      nolu::testing::TempDir dir;
      const fs::path source = own_source(dir.path(), compression);
      const std::string read = stand_in_bytes(source);
      const fs::path output = dir / ("out" + compression.extension);
      job::SizeCheckHook before([&](const std::string&) {
        const fs::path other = dir / "other";
        stand_in_write(other, std::string(read.size() * 4, 'x'));
        fs::rename(other, source);
      });
      auto done = compression.run(source, output);
      ASSERT_TRUE(done.ok()) << done.error();
      EXPECT_TRUE(stand_in_bytes(output) == read) << "what stood in is not the file the job read";
    }
  }
}

}  // namespace
}  // namespace nolu::transcode
