/*
 * Checks how a page's request for a local file becomes bytes: the request path is decoded,
 * resolved to its canonical form and matched against a scope, then opened, and a range of the open
 * file is served as a GIO stream. The tests build real files, links and a FIFO under a temporary
 * root. Several change the tree between two steps, because the guarantee rests on their order:
 * what was checked must be what is opened, and what was opened must be what is read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/assets/local_files.h"
#include "shell/gtk/file_stream.h"
#include "support/test_env.h"

namespace nolu::shell {
namespace {

namespace fs = std::filesystem;
using assets::LocalRefusal;
using namespace std::string_literals;

// The tree has two sibling folders, "scope", which is allowed with everything below it, and
// "outside", which is not. Tests add links from one to the other.
class LocalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opened files report canonical paths. If the temporary folder were itself reached through a
    // link, comparisons with an unresolved root would fail.
    root = fs::canonical(dir.path());
    fs::create_directories(root / "scope" / "sub");
    fs::create_directories(root / "outside");
    // Sixteen bytes, each the hex digit of its own offset, so the expected text of a range can be
    // read off directly: offset 10 is "a".
    std::ofstream(root / "scope" / "clip.mp4") << "0123456789abcdef";
    std::ofstream(root / "outside" / "secret.txt") << "secret";
    scope.allow(root / "scope", PathScope::Depth::Recursive);
  }
  testing::TempDir dir;
  fs::path root;
  PathScope scope;
};

TEST_F(LocalFilesTest, RequestPathsAreDecodedAndNulRefused) {
  // The request is one slash followed by the percent-encoded absolute path. That first slash is
  // dropped, so "/%2Fhome" becomes "/home" and not "//home".
  EXPECT_EQ(*assets::requested_local_path("/%2Fhome%2Fu%2Fcaf%C3%A9.mp4"), "/home/u/café.mp4");
  EXPECT_EQ(*assets::requested_local_path("/%2Fhome%2Fu%2Fa%20b.mp4"), "/home/u/a b.mp4");
  // C file calls stop at a NUL, so a path holding one could be checked as one name and opened as
  // another. It is refused at decoding, even when the NUL is all there is.
  for (std::string_view request : {"/%2Fhome%2Fu%2Fholiday.mp4%00%2F..%2F..%2Fetc%2Fpasswd", "/%00"}) {
    auto path = assets::requested_local_path(request);
    ASSERT_FALSE(path.ok()) << request << " read as " << *path;
    EXPECT_EQ(path.error(), "invalid path: a path cannot hold a NUL character");
  }
}

TEST_F(LocalFilesTest, OpensTheCanonicalFileInsideTheScope) {
  // A link inside the scope that leads back to the scope itself. Both spellings below must resolve
  // to the one file scope/clip.mp4.
  fs::create_directory_symlink(root / "scope", root / "scope" / "sub" / "back");
  for (const fs::path& path :
       {root / "scope" / "sub" / "back" / "clip.mp4", root / "scope" / "sub" / ".." / "clip.mp4"}) {
    auto file = assets::open_in_scope(path, scope);
    ASSERT_TRUE(file.ok()) << path;
    EXPECT_EQ(file->path, root / "scope" / "clip.mp4");
    EXPECT_EQ(file->size, 16u);
    EXPECT_TRUE(file->fd.valid());
  }
}

TEST_F(LocalFilesTest, RefusalsByKind) {
  fs::create_symlink(root / "outside" / "secret.txt", root / "scope" / "link-out.txt");
  // Asserted because a FIFO that was never made would also give kNotFound, and its case would then
  // pass without testing anything.
  ASSERT_EQ(::mkfifo((root / "scope" / "pipe.mp4").c_str(), 0600), 0);
  // Whatever resolves outside the scope is forbidden; a path inside it that is missing or not a
  // regular file is not found. The s suffix on the NUL case keeps the bytes after the \0, which a
  // plain literal would lose.
  const struct {
    fs::path path;
    LocalRefusal refusal;
  } cases[] = {
      {root / "outside" / "secret.txt", LocalRefusal::kForbidden},
      {root / "scope" / ".." / "outside" / "secret.txt", LocalRefusal::kForbidden},
      {root / "scope" / "link-out.txt", LocalRefusal::kForbidden},
      {(root / "scope" / "clip.mp4").string() + "\0/../../outside/secret.txt"s, LocalRefusal::kForbidden},
      {root / "scope" / "missing.mp4", LocalRefusal::kNotFound},
      {root / "scope" / "sub", LocalRefusal::kNotFound},
      // A FIFO would hold a blocking open() until a writer came.
      {root / "scope" / "pipe.mp4", LocalRefusal::kNotFound},
  };
  for (const auto& c : cases) {
    auto file = assets::open_in_scope(c.path, scope);
    ASSERT_FALSE(file.ok()) << c.path;
    EXPECT_EQ(file.error(), c.refusal) << c.path;
  }
}

// The folder of a granted file swapped for a link between the scope check and the open:
// the open walks the checked canonical path without following links, and a file grant
// also compares the opened file with the granted one.
TEST_F(LocalFilesTest, AFolderSwappedAfterTheCheckIsRefused) {
  fs::create_directories(root / "out");
  std::ofstream(root / "out" / "result.mp4") << "mine";
  std::ofstream(root / "outside" / "result.mp4") << "secret";
  std::ofstream(root / "scope" / "sub" / "c.mp4") << "x";
  std::ofstream(root / "outside" / "c.mp4") << "secret";
  WindowScopes scopes;
  // The file has to exist by now, because the grant also records the identity of the file, which
  // the last part of this test relies on.
  scopes.add_output_file(root / "out" / "result.mp4");
  auto granted = scopes.asset.allowed_form(root / "out" / "result.mp4");
  auto in_folder = scope.allowed_form(root / "scope" / "sub" / "c.mp4");
  ASSERT_TRUE(granted && granted->identity && in_folder);
  // Opens once before anything is swapped, so the refusals below can only come from the swap.
  ASSERT_TRUE(assets::open_local_file(*granted).ok());

  // Each folder is moved aside and replaced by a link to "outside", which holds files of the same
  // names. An open that followed links would succeed and hand out "secret".
  fs::rename(root / "out", root / "out-moved");
  fs::create_directory_symlink(root / "outside", root / "out");
  fs::rename(root / "scope" / "sub", root / "sub-moved");
  fs::create_directory_symlink(root / "outside", root / "scope" / "sub");
  for (const auto* allowed : {&*granted, &*in_folder}) {
    auto file = assets::open_local_file(*allowed);
    EXPECT_FALSE(file.ok()) << allowed->canonical;
  }
  EXPECT_FALSE(assets::open_in_scope(root / "out" / "result.mp4", scopes.asset).ok());

  // The same name holding another file (no link anywhere): refused by its inode.
  fs::remove(root / "out");
  fs::create_directories(root / "out");
  std::ofstream(root / "out" / "result.mp4") << "other";
  auto other = assets::open_local_file(*granted);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), LocalRefusal::kForbidden);
}

// Reads the whole stream as WebKit does: asynchronous reads, answered through the loop.
std::string read_async(GInputStream* stream) {
  struct Reading {
    std::string bytes;
    bool done = false;
    bool failed = false;
  } reading;
  while (!reading.done) {
    bool answered = false;
    std::pair<Reading*, bool*> state{&reading, &answered};
    // Asks for at most 7 bytes a round, so the 16-byte file takes several reads. The callback
    // writes to locals through the state pointer, so the loop below must wait for the answer
    // before they go out of scope.
    g_input_stream_read_bytes_async(
        stream, 7, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<std::pair<Reading*, bool*>*>(data);
          g_autoptr(GError) error = nullptr;
          g_autoptr(GBytes) bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
          if (!bytes) {
            // Null means the read failed and an empty block means the end of the stream. Both set
            // done, or the outer loop would never stop.
            s->first->failed = s->first->done = true;
          } else if (g_bytes_get_size(bytes) == 0) {
            s->first->done = true;
          } else {
            s->first->bytes.append(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), g_bytes_get_size(bytes));
          }
          *s->second = true;
        },
        &state);
    while (!answered) g_main_context_iteration(nullptr, TRUE);
  }
  EXPECT_FALSE(reading.failed);
  return reading.bytes;
}

UniqueFd open_fd(const fs::path& path) {
  // Opens the path directly, with no scope involved, since the stream tests need only a
  // descriptor. It is moved out to the caller, who then owns it.
  auto file = assets::open_local_file(path);
  EXPECT_TRUE(file.ok()) << path;
  return file.ok() ? std::move(file->fd) : UniqueFd();
}

TEST_F(LocalFilesTest, RangeStreamsGiveThePartAskedFor) {
  const fs::path clip = root / "scope" / "clip.mp4";
  const struct {
    std::uint64_t first;
    std::uint64_t length;
    std::string bytes;
  } cases[] = {
      {0, 16, "0123456789abcdef"}, {3, 5, "34567"}, {15, 1, "f"}, {10, 100, "abcdef"},  // past the end: what is there
  };
  for (const auto& c : cases) {
    auto stream = gtk::file_range_stream(open_fd(clip), c.first, c.length);
    EXPECT_EQ(read_async(stream.get()), c.bytes) << c.first << "+" << c.length;
  }
}

TEST_F(LocalFilesTest, RangeStreamsReadTheFileThatWasOpened) {
  const fs::path clip = root / "scope" / "clip.mp4";
  // The stream already holds its descriptor, which stays with the renamed file. Had it reopened
  // the path by name, it would deliver X characters.
  auto stream = gtk::file_range_stream(open_fd(clip), 2, 6);
  // Replaced by another file under the same name after it was checked and opened.
  fs::rename(clip, root / "scope" / "old.mp4");
  std::ofstream(clip) << "XXXXXXXXXXXXXXXX";
  char buffer[16] = {};
  gsize read = 0;
  // Asks for 16 bytes and gets the 6 of the range; reaching the end early is not an error, and
  // read holds the real count.
  ASSERT_TRUE(g_input_stream_read_all(stream.get(), buffer, sizeof buffer, &read, nullptr, nullptr));
  EXPECT_EQ(std::string(buffer, read), "234567");
  EXPECT_TRUE(g_input_stream_close(stream.get(), nullptr, nullptr));
}

TEST_F(LocalFilesTest, RangeStreamsEndEarlyWhenTheFileShrinks) {
  const fs::path clip = root / "scope" / "clip.mp4";
  auto stream = gtk::file_range_stream(open_fd(clip), 4, 10);
  // Cut to 8 bytes after opening: from offset 4 only 4 of the 10 bytes remain. The stream must end
  // there without an error, which read_async also checks.
  fs::resize_file(clip, 8);
  EXPECT_EQ(read_async(stream.get()), "4567");
}

}  // namespace
}  // namespace nolu::shell
