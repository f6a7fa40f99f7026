// Every job kind writes into a folder where another user renames a symbolic link over each
// name the moment it appears (the partial file, the reserved final name, the tag rewrite's
// copy): the file the link names is never written or created, the job ends in a regular file
// under its own name or fails, and no link stays under the output's name.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/held_file.h"
#include "job/output_reservation.h"
#include "direct_job_kinds.h"
#include "support/link_swapper.h"
#include "support/test_env.h"

namespace nolu {
namespace {
namespace fs = std::filesystem;
using testing::job_kinds;
using testing::JobKind;

constexpr const char* kPrivateText = "ssh-ed25519 AAAA the user's own key\n";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool is_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool is_regular_non_empty(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

struct Victims {
  fs::path existing;  // the user's private file
  fs::path absent;    // a name that must never be created
};

// Runs `kind` with a swapper aimed at `target`; checks what a user may see afterwards.
void run_swapped(const JobKind& kind, const fs::path& target, const Victims& victims, int& swaps) {
  testing::TempDir out;
  const fs::path output = out.path() / kind.output_name;
  testing::LinkSwapper swapper(out.path(), target);
  job::JobEvents events;
  events.emit = [&](std::string_view, std::optional<double>, std::optional<std::string>, std::optional<std::string>) {
    swapper.hold_while_unswapped();
  };
  events.cancelled = [&] {
    swapper.hold_while_unswapped();
    return false;
  };
  const Result<std::string> outcome = kind.run(output, events);
  swaps += swapper.stop();

  EXPECT_EQ(read_all(victims.existing), kPrivateText) << kind.name << ": the linked file was written";
  EXPECT_FALSE(fs::exists(fs::symlink_status(victims.absent))) << kind.name << ": the linked name was created";
  if (outcome.ok()) {
    EXPECT_TRUE(is_regular_non_empty(*outcome)) << kind.name << ": " << *outcome;
  }
  for (const auto& entry : fs::directory_iterator(out.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".swap-", 0) == 0 || name.rfind('.', 0) == 0) continue;  // partial names are not outputs
    EXPECT_FALSE(is_link(entry.path())) << kind.name << ": a link stays under the output name " << name;
  }
}

TEST(OutputLinks, NoJobWritesThroughALinkRenamedOverItsFiles) {
  testing::TempHome home;
  testing::TempDir private_dir;
  const Victims victims{private_dir.path() / "authorized_keys", private_dir.path() / "created_by_link"};
  std::ofstream(victims.existing) << kPrivateText;
  for (const JobKind& kind : job_kinds()) {
    int swaps = 0;
    for (const fs::path& target : {victims.existing, victims.absent}) run_swapped(kind, target, victims, swaps);
    if (kind.holds) {
      EXPECT_GT(swaps, 0) << kind.name << ": the swapper never got in";
    }
  }
}

// The moment a link replaces the partial file and the reserved name, before the job writes:
// the write still lands in the created file, the move refuses, and both links are gone.
TEST(OutputLinks, AReservationRefusesToMoveWhenItsPartialFileWasReplaced) {
  testing::TempDir out, private_dir;
  const fs::path victim = private_dir.path() / "authorized_keys";
  std::ofstream(victim) << kPrivateText;
  testing::LinkSwapper swapper(out.path(), victim);
  auto reservation = job::OutputReservation::reserve((out.path() / "pic.png").string());
  ASSERT_TRUE(reservation.ok()) << reservation.error();
  swapper.hold_while_unswapped();
  ASSERT_EQ(swapper.stop(), 2);
  ASSERT_TRUE(is_link((*reservation)->write_path()));

  auto fd = files::open_output_for_writing((*reservation)->write_path(), 0644);
  ASSERT_TRUE(fd.ok()) << std::strerror(fd.error());
  ASSERT_EQ(::write(*fd, "attacker-chosen bytes", 21), 21);
  ::close(*fd);
  auto finished = (*reservation)->finish(ipc::MediaDetails{}, job::JobEvents{});
  ASSERT_FALSE(finished.ok());
  EXPECT_NE(finished.error().text().find(files::kOutputReplacedText), std::string::npos) << finished.error().text();
  reservation->reset();
  EXPECT_EQ(read_all(victim), kPrivateText);
  EXPECT_TRUE(fs::is_empty(out.path())) << "the links under the output's names are removed";
}

// A link renamed over an output name that could not be reserved is refused, not followed.
TEST(OutputLinks, AnUnreservedOutputNameIsNeverFollowed) {
  testing::TempDir out, private_dir;
  const fs::path victim = private_dir.path() / "authorized_keys";
  std::ofstream(victim) << kPrivateText;
  fs::create_symlink(victim, out.path() / "pic.png");
  auto fd = files::open_output_for_writing((out.path() / "pic.png").string(), 0644);
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.error(), ELOOP);
  EXPECT_EQ(read_all(victim), kPrivateText);
}

}  // namespace
}  // namespace nolu
