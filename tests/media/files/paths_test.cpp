/*
 * Checks how a path is classified by its extension and how a free output name is picked beside
 * files that already exist. The tests build real files in a temporary folder, because the answers
 * depend on what is on disk. unique_output_path only proposes a name, whereas
 * reserve_unique_output_path also creates the file, so a repeated or concurrent call moves on to
 * another number. The audio conversion cases combine the choice of extension with the same
 * numbering.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "media/files/media_kind.h"
#include "media/files/output_paths.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {
namespace fs = std::filesystem;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Only the extension of the last component counts: "dir.mp4/file" has none, and in ".mp4" the
// leading dot belongs to the name, so both are Unknown. An extension that is not valid UTF-8 is
// Unknown too.
TEST(MediaKind, ByExtensionIgnoringCase) {
  // .vob and .ts are containers the jobs read as video that the kind leaves unnamed.
  const std::pair<const char*, MediaKind> cases[] = {
      {"/x/PHOTO.JPG", MediaKind::Image}, {"clip.M2TS", MediaKind::Video},        {"song.Opus", MediaKind::Audio},
      {"a/b.webp", MediaKind::Image},     {"archive.tar.gz", MediaKind::Unknown}, {"README", MediaKind::Unknown},
      {".mp4", MediaKind::Unknown},       {"dir.mp4/file", MediaKind::Unknown},   {"x.\xff", MediaKind::Unknown},
      {"movie.3gp", MediaKind::Video},    {"voice.oga", MediaKind::Audio},        {"dvd.VOB", MediaKind::Unknown},
      {"clip.ts", MediaKind::Unknown},    {"clip.mts", MediaKind::Video},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(media_kind_of_path(path), kind) << path;
  EXPECT_EQ(media_kind_name(MediaKind::Video), "video");
  EXPECT_EQ(media_kind_name(MediaKind::Unknown), "unknown");
}

TEST(UniqueOutputPath, NumbersTheGivenName) {
  testing::TempDir dir;
  const std::string clip = (dir / "clip.mp4").string();
  EXPECT_EQ(unique_output_path(clip), clip);  // absent: itself, even with clip(1).mp4 present
  touch(dir / "clip(1).mp4");
  EXPECT_EQ(unique_output_path(clip), clip);
  touch(dir / "clip.mp4");
  // clip.mp4 and clip(1).mp4 are both taken by now, so the first free number is 2.
  EXPECT_EQ(unique_output_path(clip), (dir / "clip(2).mp4").string());
  // A number already in the name is treated as plain text: clip(1).mp4 gains a second suffix
  // instead of counting up to clip(2).mp4.
  EXPECT_EQ(unique_output_path((dir / "clip(1).mp4").string()), (dir / "clip(1)(1).mp4").string());

  // The number goes before the last extension only, hence archive.tar(1).gz. A name without an
  // extension, .env included, gets it at the end.
  const std::pair<const char*, const char*> named[] = {
      {"notes", "notes(1)"}, {"archive.tar.gz", "archive.tar(1).gz"}, {".env", ".env(1)"}};
  for (const auto& [name, expected] : named) {
    touch(dir / name);
    EXPECT_EQ(unique_output_path((dir / name).string()), (dir / expected).string()) << name;
  }
  // A trailing separator names the same entry: the number goes on the folder's own name.
  fs::create_directory(dir / "clips");
  // A folder's name is split like a file's, so the number lands before ".d".
  fs::create_directory(dir / "media.d");
  const std::pair<const char*, const char*> folders[] = {
      {"clips/", "clips(1)"}, {"clips//", "clips(1)"}, {"media.d/", "media(1).d"}};
  for (const auto& [name, expected] : folders)
    EXPECT_EQ(unique_output_path(dir.path().string() + "/" + name), (dir / expected).string()) << name;
  EXPECT_EQ(unique_output_path(""), "");
  // Blank text, here with the wide space U+3000, comes back untrimmed and unnumbered.
  EXPECT_EQ(unique_output_path(" \u3000 "), " \u3000 ");
}

TEST(UniqueOutputPath, BareFileNamesStayBare) {
  testing::TempDir dir;
  // Declared after dir, so it is destroyed first: the working directory is put back before the
  // temporary folder goes, even when an assertion ends the test early.
  struct Cwd {
    fs::path old = fs::current_path();
    ~Cwd() { fs::current_path(old); }
  } restore;
  fs::current_path(dir.path());
  touch("song.mp3");
  EXPECT_EQ(unique_output_path("song.mp3"), "song(1).mp3");
}

TEST(ReserveOutputPath, CreatesTheChosenFile) {
  testing::TempDir dir;
  const std::string clip = (dir / "clip.mp4").string();
  auto first = reserve_unique_output_path(clip);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, clip);
  EXPECT_TRUE(fs::exists(clip));
  // Nothing touches the file between the two calls. The second gets clip(1).mp4 only because the
  // first left clip.mp4 on disk.
  auto second = reserve_unique_output_path(clip);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, (dir / "clip(1).mp4").string());
  // Blank text, which unique_output_path hands back unchanged, is an error here, since there is no
  // file to create.
  EXPECT_FALSE(reserve_unique_output_path("  ").ok());

  fs::create_directory(dir / "clips");
  auto beside_folder = reserve_unique_output_path((dir / "clips").string() + "/");
  ASSERT_TRUE(beside_folder.ok()) << beside_folder.error();
  EXPECT_EQ(*beside_folder, (dir / "clips(1)").string());
  EXPECT_TRUE(fs::is_regular_file(*beside_folder));
  // A missing parent folder is not created; the reservation fails.
  EXPECT_FALSE(reserve_unique_output_path((dir / "missing" / "a.mp4").string()).ok());
}

TEST(ReserveOutputPath, ANameCutAtANulIsNeverCreatedAndTheNumberingEnds) {
  testing::TempDir dir;
  const std::string cut = (dir / "x.jpg").string();
  touch(cut);
  // The system reads the name up to the NUL, so every numbered name "exists": this used to
  // walk for ever. Now it is refused before any file is made.
  const std::string with_nul = cut + std::string(1, '\0') + "evil.png";
  auto reserved = reserve_unique_output_path(with_nul);
  ASSERT_FALSE(reserved.ok());
  EXPECT_EQ(reserved.error(), "output path contains a NUL character");
  EXPECT_EQ(unique_output_path(with_nul), with_nul);
  // Only x.jpg is in the folder, so the refusal left no file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ReserveOutputPath, AFolderFullOfNumberedNamesEndsInAClearError) {
  testing::TempDir dir;
  const std::string wanted = (dir / "a").string();
  touch(wanted);
  // Together with "a" itself this takes every name up to a(10000), the last number tried.
  for (int n = 1; n <= 10000; ++n) touch(dir / ("a(" + std::to_string(n) + ")"));
  auto reserved = reserve_unique_output_path(wanted);
  ASSERT_FALSE(reserved.ok());
  EXPECT_EQ(reserved.error(), "no free output name beside " + wanted + " after 10000 numbered names");
  // With no error to return, unique_output_path gives back the wanted name although it exists, so
  // its answer alone does not prove that a name is free.
  EXPECT_EQ(unique_output_path(wanted), wanted);
}

TEST(ReserveOutputPath, ThreadsAskingAtOnceGetDifferentFiles) {
  testing::TempDir dir;
  const std::string wanted = (dir / "out.m4a").string();
  touch(wanted);
  constexpr int kThreads = 8;
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Each thread writes only its own element of a vector sized beforehand, so the results need
      // no lock. They are read after the joins.
      auto r = reserve_unique_output_path(wanted);
      got[i] = r.ok() ? *r : "error: " + r.error();
    });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
  // A failed thread stored its error text instead of a path. A single such text would still count
  // as distinct above, but it fails this check.
  for (const auto& p : got) EXPECT_TRUE(fs::exists(p)) << p;
}

// The format name is matched without regard to case, and aac is written as .m4a. The call creates
// no file, which is why song.mp3 can be the answer for three formats in a row; an unknown or empty
// format falls back to mp3.
TEST(AudioConversionOutputPath, FormatDecidesTheExtension) {
  testing::TempDir dir;
  const std::string input = (dir / "song.FLAC").string();
  touch(input);
  EXPECT_EQ(*audio_conversion_output_path(input, "AAC"), (dir / "song.m4a").string());
  touch(dir / "song.m4a");
  EXPECT_EQ(*audio_conversion_output_path(input, "aac"), (dir / "song(1).m4a").string());
  for (const char* format : {"mp3", "xyz", ""})
    EXPECT_EQ(*audio_conversion_output_path(input, format), (dir / "song.mp3").string()) << format;
  EXPECT_EQ(*audio_conversion_output_path(input, "mp2"), (dir / "song.mp2").string());
  // Every catalogue format is named as itself, never as an MP3.
  for (const char* format : {"aiff", "caf", "ac3", "m4b", "eac3"})
    EXPECT_EQ(*audio_conversion_output_path(input, format), (dir / ("song." + std::string(format))).string()) << format;
  EXPECT_EQ(*audio_conversion_output_path("song.wav", "ogg"), "song.ogg");
  // The two failures are told apart: "/" has no parent, while "/music/.." has one but ends in
  // "..", which is not a file name.
  auto no_parent = audio_conversion_output_path("/", "mp3");
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.error(), "无法获取输入文件的父目录");
  auto no_name = audio_conversion_output_path("/music/..", "mp3");
  ASSERT_FALSE(no_name.ok());
  EXPECT_EQ(no_name.error(), "无法获取输入文件名");
}

}  // namespace
}  // namespace nolu::media
