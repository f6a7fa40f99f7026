// Every job writes through an output reservation: relative output paths are refused before
// anything is written, and a reader never sees a partial file under the final name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "job/output_reservation.h"
#include "support/test_env.h"
#include "transcode/compress_audio.h"
#include "transcode/convert_audio.h"
#include "transcode/job_fixtures.h"
#include "transcode/video/video_compression.h"
#include "transcode/video/video_conversion.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;
using testing::EventLog;

// Sorted, because directory_iterator gives entries in no fixed order and callers compare the whole
// list. Names starting with a dot are listed too, so a leftover hidden sibling shows up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The error_code overload turns a missing file into 0 instead of an exception, so an absent name
// and an empty placeholder look the same to the caller.
std::uintmax_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// Runs in a folder of its own, so that a relative output would land there.
class InFolder {
 public:
  InFolder() : previous_(fs::current_path()) { fs::current_path(dir_.path()); }
  // Goes back before dir_ is destroyed: a destructor's body runs ahead of its members'
  // destructors, so the process no longer stands in the folder by then.
  ~InFolder() { fs::current_path(previous_); }
  const fs::path& path() const { return dir_.path(); }

 private:
  nolu::testing::TempDir dir_;
  fs::path previous_;
};

TEST(OutputPaths, RelativeOutputsAreRefusedBeforeAnythingIsWritten) {
  // Both inputs are made before the working folder changes, so nothing their making leaves in the
  // working folder counts in the empty-folder check at the end.
  const std::string wav = testing::tone_file("wav", 8000, 1, 1.0).string();
  const std::string mp4 = testing::video_only_mp4().string();
  InFolder cwd;
  for (const std::string output : {"fz-rel-out.mp3", "-fz-dash.mp3", "sub/dir/x.mp3", "./x.mp3", "../x.mp3"}) {
    // The path is repeated as it was given: for "./x.mp3" the text must end in "./x.mp3", not in a
    // normalised form.
    const std::string expected = "Output path must be absolute: " + output;
    AudioConversionRequest convert;
    convert.input_path = wav;
    convert.output_path = output;
    convert.format = "mp3";
    // The temporary EventLog lives to the end of this full expression, so its sink can refer to it
    // throughout the call.
    auto converted = convert_audio(convert, EventLog{}.sink());
    ASSERT_FALSE(converted.ok()) << output;
    EXPECT_EQ(converted.error().text(), expected);

    AudioCompressionRequest compress;
    compress.input_path = wav;
    compress.output_path = output;
    auto compressed = compress_audio(compress, EventLog{}.sink());
    ASSERT_FALSE(compressed.ok()) << output;
    EXPECT_EQ(compressed.error().text(), expected);

    VideoConversionRequest video;
    video.input_path = mp4;
    video.output_path = output;
    video.format = "mp4";
    auto video_converted = convert_video(video, EventLog{}.sink());
    ASSERT_FALSE(video_converted.ok()) << output;
    EXPECT_EQ(video_converted.error().text(), expected);

    ipc::VideoCompressionArgs squeeze;
    squeeze.input_path = mp4;
    squeeze.output_path = output;
    // Building the request must succeed even with a relative output, since value() is taken
    // unchecked; the refusal is expected from compress_video itself.
    auto squeezed = compress_video(video_compression_request(squeeze).value(), EventLog{}.sink());
    ASSERT_FALSE(squeezed.ok()) << output;
    EXPECT_EQ(squeezed.error().text(), expected);
  }
  EXPECT_TRUE(names_in(cwd.path()).empty()) << "something was written into the working folder";
  EXPECT_TRUE(job::require_absolute_output_path("/abs/out.mp3").ok());
}

TEST(JobOutputs, AReaderNeverSeesAPartialFileUnderTheFinalName) {
  nolu::testing::TempDir dir;
  const fs::path final_path = dir / "tone.mp3";
  // Shows that the check in the callback ran: a job that reported no progress above 0 would
  // otherwise pass with nothing looked at.
  bool looked = false;
  job::JobEvents events;
  events.emit = [&](std::string_view type, std::optional<double> progress, std::optional<std::string> path,
                    std::optional<std::string>) {
    if (type == "progress" && progress && *progress > 0) {
      looked = true;
      EXPECT_EQ(size_or_zero(final_path), 0u) << "bytes under the final name while the job writes";
    }
    if (type == "complete") {
      EXPECT_EQ(path, final_path.string());
    }
  };
  AudioConversionRequest request;
  request.input_path = testing::tone_file("wav", 44100, 2, 3.0).string();
  request.output_path = final_path.string();
  request.format = "mp3";
  auto details = convert_audio(request, events);
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_TRUE(looked);
  EXPECT_EQ(details->path, final_path.string());
  // Comparing the whole listing also rules out a temporary sibling left next to the finished file.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tone.mp3"});
  EXPECT_GT(size_or_zero(final_path), 1000u);
}

}  // namespace
}  // namespace nolu::transcode
