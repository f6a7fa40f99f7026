// Outputs are written through a private sibling and appear under their final name only
// whole; relative output paths are refused before anything is written; what a killed job
// left is told apart from finished outputs and cleaned up.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "support/test_env.h"
#include "transcode/compress_audio.h"
#include "transcode/convert_audio.h"
#include "transcode/job_fixtures.h"
#include "transcode/output_reservation.h"
#include "transcode/video_compression.h"
#include "transcode/video_conversion.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;
using testing::EventLog;

// Callers compare whole lists, so the order must be fixed: directory_iterator promises none.
// Hidden names are kept, which lets the tests below spot leftover ".part-" siblings.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads 0 both for a name that does not exist and for an empty file, so checks on a final name
// allow an empty reservation but no bytes.
std::uintmax_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// Runs in a folder of its own, so that a relative output would land there.
class InFolder {
 public:
  // previous_ is read in the initialiser list, before the body switches folder; the other way
  // round the destructor would return to the temporary folder.
  InFolder() : previous_(fs::current_path()) { fs::current_path(dir_.path()); }
  // Leaves the folder while dir_ still exists, since members are destroyed after this body.
  ~InFolder() { fs::current_path(previous_); }
  const fs::path& path() const { return dir_.path(); }

 private:
  nolu::testing::TempDir dir_;
  fs::path previous_;
};

TEST(OutputPaths, RelativeOutputsAreRefusedBeforeAnythingIsWritten) {
  const std::string wav = testing::tone_file("wav", 8000, 1, 1.0).string();
  const std::string mp4 = testing::video_only_mp4().string();
  InFolder cwd;
  // A bare name, a leading dash, a subfolder that does not exist, and dot paths. "../x.mp3" would
  // land beside the folder, out of sight of names_in, so for it only the error check counts.
  for (const std::string output : {"fz-rel-out.mp3", "-fz-dash.mp3", "sub/dir/x.mp3", "./x.mp3", "../x.mp3"}) {
    const std::string expected = "Output path must be absolute: " + output;
    AudioConversionRequest convert;
    convert.input_path = wav;
    convert.output_path = output;
    convert.format = "mp3";
    auto converted = convert_audio(convert, EventLog{}.sink());
    ASSERT_FALSE(converted.ok()) << output;
    EXPECT_EQ(converted.error(), expected);

    AudioCompressionRequest compress;
    compress.input_path = wav;
    compress.output_path = output;
    auto compressed = compress_audio(compress, EventLog{}.sink());
    ASSERT_FALSE(compressed.ok()) << output;
    EXPECT_EQ(compressed.error(), expected);

    VideoConversionRequest video;
    video.input_path = mp4;
    video.output_path = output;
    video.format = "mp4";
    auto video_converted = convert_video(video, EventLog{}.sink());
    ASSERT_FALSE(video_converted.ok()) << output;
    EXPECT_EQ(video_converted.error(), expected);

    ipc::VideoCompressionArgs squeeze;
    squeeze.input_path = mp4;
    squeeze.output_path = output;
    auto squeezed = compress_video(squeeze, EventLog{}.sink());
    ASSERT_FALSE(squeezed.ok()) << output;
    EXPECT_EQ(squeezed.error(), expected);
  }
  EXPECT_TRUE(names_in(cwd.path()).empty()) << "something was written into the working folder";
  EXPECT_TRUE(require_absolute_output_path("/abs/out.mp3").ok());
}

TEST(OutputReservation, WritesBesideTheNameAndMovesTheWholeFileIntoPlace) {
  nolu::testing::TempDir dir;
  // Only the last suffix is the extension, so the stem is "clip.final" and the sibling starts with
  // ".clip.final.part-" and ends in ".mp4".
  const std::string wanted = (dir / "clip.final.mp4").string();
  auto output = OutputReservation::reserve(wanted);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ((*output)->path(), wanted);
  const fs::path sibling((*output)->write_path());
  EXPECT_EQ(sibling.parent_path(), dir.path());
  const std::string name = sibling.filename().string();
  // rfind with position 0 can match at the start alone, which makes this a prefix test; what
  // follows "part-" is left open.
  EXPECT_EQ(name.rfind(".clip.final.part-", 0), 0u) << name;
  EXPECT_EQ(sibling.extension(), ".mp4") << "muxers choose the format from the extension";
  EXPECT_EQ(size_or_zero(wanted), 0u);
  { std::ofstream(sibling) << "whole"; }

  EventLog log;
  ipc::MediaDetails written;
  // The details go in naming the sibling and must come back from finish naming the final path.
  written.path = sibling.string();
  auto finished = (*output)->finish(written, log.sink());
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_EQ(finished->path, wanted);
  // finish itself sends "complete", as nothing else here uses the log. ASSERT stops the test
  // before events[0] is read from an empty list.
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].type, "complete");
  EXPECT_EQ(log.events[0].output_path, wanted);
  // Drops the reservation before the folder is listed, so the check covers its cleanup too: the
  // finished file must outlive it.
  output->reset();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clip.final.mp4"});
  EXPECT_EQ(size_or_zero(wanted), 5u);
}

TEST(OutputReservation, AFailedJobLeavesNothingAndANamelessOneGetsItsPlainSibling) {
  nolu::testing::TempDir dir;
  {
    auto output = OutputReservation::reserve((dir / "noext").string());
    ASSERT_TRUE(output.ok());
    EXPECT_EQ(fs::path((*output)->write_path()).filename().string().rfind(".noext.part-", 0), 0u);
    { std::ofstream((*output)->write_path()) << "half"; }
    // An error passed to finish comes back as a failure. The folder is listed only after this
    // block ends, so the half-written sibling may go either here or when the reservation is
    // destroyed.
    auto failed = (*output)->finish(err("boom"), EventLog{}.sink());
    EXPECT_FALSE(failed.ok());
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(OutputReservation, AReaderNeverSeesAPartialFileUnderTheFinalName) {
  nolu::testing::TempDir dir;
  const fs::path final_path = dir / "tone.mp3";
  // Set inside the callback, so that a run without progress above 0 fails rather than passing
  // unchecked.
  bool looked = false;
  JobEvents events;
  events.emit = [&](std::string_view type, std::optional<double> progress, std::optional<std::string> path,
                    std::optional<std::string>) {
    if (type == "progress" && progress && *progress > 0) {
      looked = true;
      EXPECT_EQ(size_or_zero(final_path), 0u) << "bytes under the final name while the job writes";
    }
    if (type == "complete") EXPECT_EQ(path, final_path.string());
  };
  AudioConversionRequest request;
  request.input_path = testing::tone_file("wav", 44100, 2, 3.0).string();
  request.output_path = final_path.string();
  request.format = "mp3";
  auto details = convert_audio(request, events);
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_TRUE(looked);
  EXPECT_EQ(details->path, final_path.string());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tone.mp3"});
  EXPECT_GT(size_or_zero(final_path), 1000u);
}

TEST(OutputReservation, NotedNamesAreEveryNameTriedOnThisThread) {
  nolu::testing::TempDir dir;
  { std::ofstream(dir / "a.gif") << "taken"; }
  std::vector<std::string> noted;
  {
    // Calls back only while it lives. "a.gif" exists, so it is tried and noted first, then
    // "a(1).gif", which is free and becomes the path; the number goes before the extension.
    OutputNameWatch watch([&](const std::string& path) { noted.push_back(path); });
    auto output = OutputReservation::reserve((dir / "a.gif").string());
    ASSERT_TRUE(output.ok());
    EXPECT_EQ((*output)->path(), (dir / "a(1).gif").string());
  }
  EXPECT_EQ(noted, (std::vector<std::string>{(dir / "a.gif").string(), (dir / "a(1).gif").string()}));
  // The watch ended with the block above, so this name is not noted and the count stays at 2.
  auto unwatched = OutputReservation::reserve((dir / "b.gif").string());
  EXPECT_EQ(noted.size(), 2u);
}

TEST(InterruptedOutput, ItsSiblingsAndEmptyReservationGoAndFinishedOrForeignFilesStay) {
  nolu::testing::TempDir dir;
  const std::int64_t taken_at = clock::now_ms() - 60'000;  // ctime cannot be set back, so take a minute ago
  const fs::path final_path = dir / "clip.mp4";
  // The final name is left empty, as a reservation holds it, while both siblings carry bytes.
  for (const char* name : {"clip.mp4", ".clip.part-0123456789abcdef.mp4", ".clip.part-ffff.mp4"})
    std::ofstream(dir / name) << (std::string(name) == "clip.mp4" ? "" : "half");
  // Not this output's siblings: another stem, another extension, a plain name.
  for (const char* name : {".clipx.part-1.mp4", ".clip.part-1.mkv", "clip.part-1.mp4"}) std::ofstream(dir / name) << "x";
  EXPECT_FALSE(output_in_place(final_path.string(), taken_at)) << "an empty reservation is not an output";
  // Takes away three files: the empty final name and the two siblings that share its stem and
  // extension.
  remove_interrupted_output(final_path.string(), taken_at);
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".clip.part-1.mkv", ".clipx.part-1.mp4", "clip.part-1.mp4"}));

  { std::ofstream(final_path) << "whole"; }
  EXPECT_TRUE(output_in_place(final_path.string(), taken_at));
  remove_interrupted_output(final_path.string(), taken_at);
  EXPECT_TRUE(fs::exists(final_path)) << "a finished output is never removed";

  // A file older than the take belongs to someone else, empty or not.
  const fs::path foreign = dir / "old.mp4";
  { std::ofstream(foreign) << "mine"; }
  // A take one minute ahead makes the file just written older than it, so even its 4 bytes do not
  // count.
  EXPECT_FALSE(output_in_place(foreign.string(), clock::now_ms() + 60'000));
  std::ofstream(dir / "empty.mp4").close();
  // Empty like a reservation, yet older than the take, so its age alone keeps it.
  remove_interrupted_output((dir / "empty.mp4").string(), clock::now_ms() + 60'000);
  EXPECT_TRUE(fs::exists(dir / "empty.mp4"));
}

}  // namespace
}  // namespace nolu::transcode
