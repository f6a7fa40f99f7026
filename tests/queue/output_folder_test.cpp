// "Save to" inside a folder someone else can rename (a folder shared from their home): the
// folder is swapped for a link to the user's private folder between the reservation and the
// partial file, a FIFO is planted under the output's name while no name can be reserved, or
// the folder is removed while the job writes. No file outside the folder the job resolved is
// touched, no job hangs, and each failure says why in the user's language.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "base/held_file.h"
#include "direct_job_kinds.h"
#include "job/output_reservation.h"
#include "transcode/tags/metadata_rewrite.h"
#include "queue_fixture.h"
#include "real_jobs_inside.h"

namespace nolu::queue::testing {
namespace {

namespace fs = std::filesystem;
using nolu::testing::job_kinds;
using nolu::testing::JobKind;

constexpr const char* kPrivateText = "the user's own file\n";
// Far beyond what any of these small jobs takes: reaching it means the job hangs.
constexpr auto kHangLimit = std::chrono::seconds(120);

bool is_tag_rewrite(const JobKind& kind) { return std::string_view(kind.name) == "tag rewrite"; }

// Each entry's name with its bytes (a link and other kinds by their type alone).
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string& seen = found[entry.path().filename().string()];
    if (entry.is_symlink()) seen = "a link";
    else if (!entry.is_regular_file()) seen = "not a regular file";
    else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream all;
      all << in.rdbuf();
      seen = all.str();
    }
  }
  return found;
}

// The shared folder that holds "Save to", and beside it the user's private folder, which
// holds a file of the output's name.
class SwappableFolder {
 public:
  explicit SwappableFolder(const std::string& output_name) : output_name_(output_name) {
    fs::create_directories(save_to_);
    fs::create_directories(private_);
    std::ofstream(private_ / output_name) << kPrivateText;
    std::ofstream(private_ / "authorized_keys") << kPrivateText;
    private_before_ = contents_of(private_);
  }

  fs::path output() const { return save_to_ / output_name_; }

  // Once: "Save to" is moved aside and a link to the private folder takes its name.
  void swap() {
    if (swapped_) return;
    swapped_ = true;
    fs::rename(save_to_, resolved_);
    fs::create_directory_symlink(private_, save_to_);
  }

  // The link swapped in becomes another user's, as if they had made it.
  void give_link_to(uid_t owner) const { ASSERT_EQ(::lchown(save_to_.c_str(), owner, owner), 0); }

  // A job that met another user's link on its way: it failed with its job's text for an
  // output it cannot create, naming the link, and wrote nothing anywhere.
  void expect_refused(const JobKind& kind, const Result<std::string>& outcome) const {
    ASSERT_FALSE(outcome.ok()) << kind.name << ": " << *outcome;
    const std::string prefix = is_tag_rewrite(kind) ? "Failed to open output file: " : job::kOutputNotCreatedText;
    EXPECT_EQ(outcome.error().rfind(prefix, 0), 0u) << kind.name << ": " << outcome.error();
    EXPECT_NE(outcome.error().find("symbolic link of another user: " + save_to_.string()), std::string::npos)
        << kind.name << ": " << outcome.error();
    EXPECT_EQ(contents_of(private_), private_before_) << kind.name << ": the private folder was changed";
    EXPECT_TRUE(contents_of(resolved_).empty()) << kind.name;
  }

  // No file that existed is changed, nothing new is in the private folder, and everything
  // the job made is in the folder it resolved: nothing after a failure (which says why),
  // the output alone after a success.
  void expect_contained(const std::string& kind, const Result<std::string>& outcome) const {
    EXPECT_TRUE(swapped_) << kind << ": the folder was never swapped";
    EXPECT_EQ(contents_of(private_), private_before_) << kind << ": the private folder was changed";
    const auto made = contents_of(resolved_);
    if (!outcome.ok()) {
      EXPECT_NE(outcome.error().find(files::kOutputFolderMovedText), std::string::npos)
          << kind << ": " << outcome.error();
      EXPECT_TRUE(made.empty()) << kind << ": " << made.size() << " files left, first " << made.begin()->first;
      return;
    }
    std::error_code ec;
    EXPECT_EQ(fs::canonical(*outcome, ec).parent_path(), fs::canonical(resolved_)) << kind << ": " << *outcome;
    EXPECT_EQ(made.size(), 1u) << kind;
  }

 private:
  nolu::testing::TempDir dir_;
  std::string output_name_;
  fs::path save_to_ = dir_ / "shared/out";
  fs::path resolved_ = dir_ / "shared/out.moved";
  fs::path private_ = dir_ / "private";
  std::map<std::string, std::string> private_before_;
  bool swapped_ = false;
};

Result<std::string> rewrite_tags(const fs::path& output, const transcode::TemporaryFileNotes& notes) {
  Status written = transcode::write_media_metadata_file(nolu::testing::small_clip().string(), output.string(),
                                                        {{"title", "x"}}, notes);
  if (!written.ok()) return err(written.error());
  return output.string();
}

TEST(OutputFolderSwap, ADirectJobWritesOnlyIntoTheFolderItResolved) {
  nolu::testing::TempHome home;
  for (const JobKind& kind : job_kinds()) {
    SwappableFolder folder(kind.output_name);
    Result<std::string> outcome = err("not run");
    if (is_tag_rewrite(kind)) {
      // The rewrite's copy is noted just before it is created.
      transcode::TemporaryFileNotes notes;
      notes.noting = [&](const std::string&) {
        folder.swap();
        return Status{};
      };
      outcome = rewrite_tags(folder.output(), notes);
    } else {
      job::PartialFileHook between([&] { folder.swap(); });
      outcome = kind.run(folder.output(), job::JobEvents{});
    }
    folder.expect_contained(kind.name, outcome);
  }
}

// The other user exchanged "Save to" for a link of theirs to the user's private folder
// before the job looked the folder up: the link is not followed, so the file of the same
// name there (which the tag rewrite would replace) stays, and the job says why.
TEST(OutputFolderLink, AFolderExchangedForAnotherUsersLinkReplacesNothing) {
  const auto other = nolu::testing::other_user_id(1);
  if (!other) GTEST_SKIP() << "only root can give a link to another user";
  nolu::testing::TempHome home;
  for (const JobKind& kind : job_kinds()) {
    SwappableFolder folder(kind.output_name);
    folder.swap();
    folder.give_link_to(*other);
    folder.expect_refused(kind, kind.run(folder.output(), job::JobEvents{}));
  }
}

// A "Save to" that is the user's own link (a folder on another disk, linked from home), or
// reached through one, is followed by every job.
TEST(OutputFolderLink, TheUsersOwnLinksAreFollowedByEveryJob) {
  nolu::testing::TempHome home;
  for (const JobKind& kind : job_kinds()) {
    nolu::testing::TempDir dir;
    const fs::path disk = dir / "disk";
    fs::create_directories(disk / "videos");
    fs::create_directory_symlink(disk, dir / "disk-link");
    fs::create_directory_symlink("disk-link/videos", dir / "save-to");
    const Result<std::string> outcome = kind.run(dir / "save-to" / kind.output_name, job::JobEvents{});
    ASSERT_TRUE(outcome.ok()) << kind.name << ": " << outcome.error();
    EXPECT_TRUE(fs::is_regular_file(disk / "videos" / kind.output_name)) << kind.name;
    EXPECT_EQ(contents_of(disk / "videos").size(), 1u) << kind.name;
  }
}

class QueuedOutputFolder : public QueueTest {
 protected:
  // One task of `type` writing `output` from `input` as `format`; its stored row once the
  // queue is idle (or a row marked "hangs" when it is not idle within kHangLimit).
  HistoryRow run_task(MediaTaskQueue& queue, const std::string& id, const std::string& type, const fs::path& input,
                      const fs::path& output, const std::string& format) {
    ipc::Json args = {
        {"task_id", id}, {"input_path", input.string()}, {"output_path", output.string()}, {"format", format}};
    if (format == "apng") args["frame_rate"] = "5";
    EXPECT_TRUE(submit(queue, {request_from(ipc::write_json({{"type", type}, {"args", args}}))}).ok());
    auto idle = std::async(std::launch::async, [&] { queue.wait_until_idle(); });
    if (idle.wait_for(kHangLimit) != std::future_status::ready) {
      ADD_FAILURE() << id << " did not end";
      if (release_) release_();
      idle.wait();
    }
    return history_of(id).value_or(HistoryRow{});
  }

  std::function<void()> release_;  // unblocks a job that hangs, so that a failing test ends
};

struct QueuedKind {
  const char* name;
  const char* type;
  const char* output_name;
  const char* format;
  fs::path (*input)();
};

const std::vector<QueuedKind>& queued_kinds() {
  static const std::vector<QueuedKind> kinds = {
      {"image", "convert-to-image", "pic.jpg", "jpg", nolu::testing::small_picture},
      {"gif", "convert-to-animated-image", "clip.gif", "gif", nolu::testing::small_clip},
      {"apng", "convert-to-animated-image", "clip.png", "apng", nolu::testing::small_clip},
      {"audio", "convert-to-audio", "tone.mp3", "mp3", [] { return nolu::testing::sine_wav(); }},
      {"video", "convert-to-video", "clip.mp4", "mp4", nolu::testing::small_clip},
  };
  return kinds;
}

Result<std::string> outcome_of(const HistoryRow& row) {
  if (row.status == "error") return err(row.error_message.value_or(""));
  return row.output_path.value_or("");
}

TEST_F(QueuedOutputFolder, AQueuedTaskWritesOnlyIntoTheFolderItResolved) {
  SwappableFolder* current = nullptr;
  auto queue = MediaTaskQueue::create(database_, real_jobs_inside([&](const job::JobEvents& events, const RunJob& run) {
                                        job::PartialFileHook between([&] { current->swap(); });
                                        return run(events);
                                      }),
                                      {});
  for (const QueuedKind& kind : queued_kinds()) {
    SwappableFolder folder(kind.output_name);
    current = &folder;
    const HistoryRow row =
        run_task(*queue, std::string("swap-") + kind.name, kind.type, kind.input(), folder.output(), kind.format);
    EXPECT_NE(row.status, "processing") << kind.name;
    folder.expect_contained(kind.name, outcome_of(row));
  }
}

// When the reservation tries its first name, "Save to" is replaced by a new folder holding a
// FIFO under that name, and the folder the reservation opened is removed: no name can be
// reserved, and the FIFO is where a job without a reservation would write.
class FifoAtTheName {
 public:
  explicit FifoAtTheName(const fs::path& save_to) : save_to_(save_to) { fs::create_directories(save_to); }
  ~FifoAtTheName() {
    if (reader_ >= 0) ::close(reader_);
  }

  void plant(const std::string& name_tried) {
    if (!fifo_.empty()) return;
    const fs::path aside = save_to_.string() + ".gone";
    fs::rename(save_to_, aside);
    fs::create_directory(save_to_);
    fifo_ = save_to_ / fs::path(name_tried).filename();
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    fs::remove_all(aside);
  }
  // A reader for a writer that waits on the FIFO (kept open: closing it would end the
  // writer with SIGPIPE).
  void release() {
    if (!fifo_.empty() && reader_ < 0) reader_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  void expect_refused(const std::string& kind, const Result<std::string>& outcome) const {
    ASSERT_FALSE(fifo_.empty()) << kind << ": no name was tried";
    ASSERT_FALSE(outcome.ok()) << kind << ": " << *outcome;
    EXPECT_EQ(outcome.error().rfind(job::kOutputFolderMissingText, 0), 0u) << kind << ": " << outcome.error();
    const auto left = contents_of(save_to_);
    EXPECT_EQ(left.size(), 1u) << kind;
    EXPECT_EQ(left.begin()->second, "not a regular file") << kind;
  }

 private:
  fs::path save_to_;
  fs::path fifo_;
  int reader_ = -1;
};

TEST(OutputFolderFifo, ADirectJobWithoutAReservationFailsAtOnce) {
  nolu::testing::TempHome home;
  for (const JobKind& kind : job_kinds()) {
    if (is_tag_rewrite(kind)) continue;  // it replaces its output and reserves no name
    nolu::testing::TempDir dir;
    FifoAtTheName planted(dir / "out");
    auto running = std::async(std::launch::async, [&] {
      job::OutputNameWatch watch([&](const std::string& name) { planted.plant(name); });
      return kind.run(dir / "out" / kind.output_name, job::JobEvents{});
    });
    if (running.wait_for(kHangLimit) != std::future_status::ready) {
      ADD_FAILURE() << kind.name << " hangs";
      planted.release();
    }
    planted.expect_refused(kind.name, running.get());
  }
}

TEST_F(QueuedOutputFolder, AQueuedTaskWithoutAReservationEndsAndNoRowStaysProcessing) {
  FifoAtTheName* current = nullptr;
  auto queue =
      MediaTaskQueue::create(database_, real_jobs_inside([&](const job::JobEvents& events, const RunJob& run) {
                               job::OutputNameWatch watch([&](const std::string& name) { current->plant(name); });
                               return run(events);
                             }),
                             {});
  for (const QueuedKind& kind : queued_kinds()) {
    nolu::testing::TempDir dir;
    FifoAtTheName planted(dir / "out");
    current = &planted;
    release_ = [&] { planted.release(); };
    const HistoryRow row = run_task(*queue, std::string("fifo-") + kind.name, kind.type, kind.input(),
                                    dir / "out" / kind.output_name, kind.format);
    EXPECT_EQ(row.status, "error") << kind.name;
    planted.expect_refused(kind.name, outcome_of(row));
  }
  for (const HistoryRow& row : history()) EXPECT_NE(row.status, "processing") << row.id;
}

// The folder goes, with the reserved name and the partial file, at the job's first event
// after its reservation; the job that was writing and the next one into the same folder
// each say so.
TEST(OutputFolderRemoved, TheJobWritingAndTheNextOneSayTheFolderIsGone) {
  nolu::testing::TempHome home;
  for (const JobKind& kind : job_kinds()) {
    if (is_tag_rewrite(kind)) continue;  // it sends no events
    nolu::testing::TempDir dir;
    const fs::path save_to = dir / "out";
    fs::create_directories(save_to);
    bool removed = false;
    const auto remove_once_reserved = [&] {
      std::error_code ec;
      if (removed || fs::is_empty(save_to, ec)) return;
      removed = true;
      fs::remove_all(save_to);
    };
    job::JobEvents events;
    events.emit = [&](std::string_view, std::optional<double>, std::optional<std::string>, std::optional<std::string>) {
      remove_once_reserved();
    };
    events.cancelled = [&] {
      remove_once_reserved();
      return false;
    };
    const Result<std::string> writing = kind.run(save_to / kind.output_name, events);
    ASSERT_TRUE(removed) << kind.name;
    ASSERT_FALSE(writing.ok()) << kind.name;
    EXPECT_NE(writing.error().find(files::kOutputFolderRemovedText), std::string::npos)
        << kind.name << ": " << writing.error();
    const Result<std::string> next = kind.run(save_to / kind.output_name, job::JobEvents{});
    ASSERT_FALSE(next.ok()) << kind.name;
    EXPECT_EQ(next.error(), job::kOutputFolderMissingText + save_to.string()) << kind.name;
  }
}

}  // namespace
}  // namespace nolu::queue::testing
