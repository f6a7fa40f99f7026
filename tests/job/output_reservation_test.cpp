// A reservation writes through a private sibling and moves the whole file under its final
// name only on success; what a killed job left is told apart from finished outputs and
// cleaned up.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "job/output_reservation.h"
#include "support/test_env.h"

namespace nolu::job {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::uintmax_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

struct SentEvent {
  std::string type;
  std::optional<std::string> output_path;
};

// The events a reservation sends, in order.
struct EventLog {
  std::vector<SentEvent> events;
  JobEvents sink() {
    JobEvents sink;
    sink.emit = [this](std::string_view type, std::optional<double>, std::optional<std::string> path,
                       std::optional<std::string>) {
      events.push_back({std::string(type), std::move(path)});
    };
    return sink;
  }
};

TEST(OutputReservation, WritesBesideTheNameAndMovesTheWholeFileIntoPlace) {
  nolu::testing::TempDir dir;
  const std::string wanted = (dir / "clip.final.mp4").string();
  auto output = OutputReservation::reserve(wanted);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ((*output)->path(), wanted);
  const fs::path sibling((*output)->write_path());
  EXPECT_EQ(sibling.parent_path(), dir.path());
  const std::string name = sibling.filename().string();
  EXPECT_EQ(name.rfind(".clip.final.part-", 0), 0u) << name;
  EXPECT_EQ(sibling.extension(), ".mp4") << "muxers choose the format from the extension";
  EXPECT_EQ(size_or_zero(wanted), 0u);
  { std::ofstream(sibling) << "whole"; }

  EventLog log;
  ipc::MediaDetails written;
  written.path = sibling.string();
  auto finished = (*output)->finish(written, log.sink());
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_EQ(finished->path, wanted);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].type, "complete");
  EXPECT_EQ(log.events[0].output_path, wanted);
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
    auto failed = (*output)->finish(err("boom"), EventLog{}.sink());
    EXPECT_FALSE(failed.ok());
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(OutputReservation, NotedNamesAreEveryNameTriedOnThisThread) {
  nolu::testing::TempDir dir;
  { std::ofstream(dir / "a.gif") << "taken"; }
  std::vector<std::string> noted;
  {
    OutputNameWatch watch([&](const std::string& path) { noted.push_back(path); });
    auto output = OutputReservation::reserve((dir / "a.gif").string());
    ASSERT_TRUE(output.ok());
    EXPECT_EQ((*output)->path(), (dir / "a(1).gif").string());
  }
  EXPECT_EQ(noted, (std::vector<std::string>{(dir / "a.gif").string(), (dir / "a(1).gif").string()}));
  auto unwatched = OutputReservation::reserve((dir / "b.gif").string());
  EXPECT_EQ(noted.size(), 2u);
}

// A "Save to" that is itself a link is the user's choice and is followed; a folder that is
// not there, or a file where the folder should be, gets no file and says so.
TEST(OutputReservation, ALinkAsTheFolderIsFollowedAndAMissingFolderIsWorded) {
  nolu::testing::TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "chosen");
  {
    auto output = OutputReservation::reserve((dir / "chosen" / "clip.mp4").string());
    ASSERT_TRUE(output.ok()) << output.error();
    { std::ofstream((*output)->write_path()) << "whole"; }
    ASSERT_TRUE((*output)->finish(ipc::MediaDetails{}, EventLog{}.sink()).ok());
  }
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"clip.mp4"});
  EXPECT_EQ(size_or_zero(dir / "real" / "clip.mp4"), 5u);

  std::ofstream(dir / "a-file") << "x";
  for (const fs::path& folder : {dir / "gone", dir / "a-file"}) {
    auto output = OutputReservation::reserve((folder / "clip.mp4").string());
    ASSERT_FALSE(output.ok()) << folder;
    EXPECT_EQ(output.error(), kOutputFolderMissingText + folder.string());
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a-file", "chosen", "real"}));
}

TEST(InterruptedOutput, ItsSiblingsAndEmptyReservationGoAndFinishedOrForeignFilesStay) {
  nolu::testing::TempDir dir;
  const std::int64_t taken_at = clock::now_ms() - 60'000;  // ctime cannot be set back, so take a minute ago
  const fs::path final_path = dir / "clip.mp4";
  for (const char* name : {"clip.mp4", ".clip.part-0123456789abcdef.mp4", ".clip.part-ffff.mp4"})
    std::ofstream(dir / name) << (std::string(name) == "clip.mp4" ? "" : "half");
  // Not this output's siblings: another stem, another extension, a plain name.
  for (const char* name : {".clipx.part-1.mp4", ".clip.part-1.mkv", "clip.part-1.mp4"})
    std::ofstream(dir / name) << "x";
  EXPECT_FALSE(output_in_place(final_path.string(), taken_at)) << "an empty reservation is not an output";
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
  EXPECT_FALSE(output_in_place(foreign.string(), clock::now_ms() + 60'000));
  std::ofstream(dir / "empty.mp4").close();
  remove_interrupted_output((dir / "empty.mp4").string(), clock::now_ms() + 60'000);
  EXPECT_TRUE(fs::exists(dir / "empty.mp4"));
}

// A killed task's folder that another user has since exchanged for a link of theirs to a
// folder of the user's: start-up's clean-up does not follow it, so the user's file that
// looks like the task's partial file stays.
TEST(InterruptedOutput, NothingIsRemovedThroughAnotherUsersLink) {
  const auto other = nolu::testing::other_user_id(1);
  if (!other) GTEST_SKIP() << "only root can give a link to another user";
  nolu::testing::TempDir dir;
  const std::int64_t taken_at = clock::now_ms() - 60'000;
  fs::create_directories(dir / "private");
  std::ofstream(dir / "private" / ".clip.part-0123456789abcdef.mp4") << "the user's own";
  std::ofstream(dir / "private" / "clip.mp4").close();
  fs::create_directory_symlink(dir / "private", dir / "shared");
  ASSERT_EQ(::lchown((dir / "shared").c_str(), *other, *other), 0);
  remove_interrupted_output((dir / "shared" / "clip.mp4").string(), taken_at);
  EXPECT_EQ(names_in(dir / "private"), (std::vector<std::string>{".clip.part-0123456789abcdef.mp4", "clip.mp4"}));
  // Nor is a file of the user's there taken for the task's finished output.
  std::ofstream(dir / "private" / "done.mp4") << "the user's own";
  EXPECT_FALSE(output_in_place((dir / "shared" / "done.mp4").string(), taken_at));

  // The user's own link is followed.
  ASSERT_EQ(::lchown((dir / "shared").c_str(), ::geteuid(), ::getegid()), 0);
  EXPECT_TRUE(output_in_place((dir / "shared" / "done.mp4").string(), taken_at));
  remove_interrupted_output((dir / "shared" / "clip.mp4").string(), taken_at);
  EXPECT_EQ(names_in(dir / "private"), std::vector<std::string>{"done.mp4"});
}

}  // namespace
}  // namespace nolu::job
