// Opening user files: only regular files, never another file through the named one, and
// an interrupt that ends a stuck or cancelled open.
#include "media/files/media_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "base/held_file.h"
#include "media/sound/audio_duration.h"
#include "media/files/media_details.h"
#include "media/decode/packet_reader.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {
namespace fs = std::filesystem;

// Runs `work` on its own thread and gives its answer, or nullopt (and a test failure)
// when it has not answered within a minute: the open under test used to block forever,
// and a blocked thread must not hold the whole test program.
template <class T>
std::optional<T> answer_of(std::function<T()> work) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  std::thread([promise, work = std::move(work)] { promise->set_value(work()); }).detach();
  if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within a minute";
    return std::nullopt;
  }
  return answer.get();
}

std::string details_error(const fs::path& path) {
  auto details = read_media_details(path.string());
  return details.ok() ? "opened as " + details->format_names : details.error();
}

std::set<std::string> demuxer_names() {
  std::set<std::string> names;
  std::stringstream list(user_file_demuxers());
  for (std::string name; std::getline(list, name, ',');) names.insert(name);
  return names;
}

fs::path small_png(int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return testing::media_fixture("still-" + size + ".png",
                                {"-f", "lavfi", "-i", "color=c=blue:size=" + size, "-frames:v", "1"});
}

TEST(UserMediaOpen, WhatIsNotARegularFileIsRefusedBeforeFfmpeg) {
  testing::TempDir dir;
  const fs::path fifo = dir / "clip.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path endless = dir / "song.mp3";
  fs::create_symlink("/dev/zero", endless);
  fs::create_directory(dir / "folder.mp4");

  const std::pair<fs::path, std::string> cases[] = {
      {fifo, "无法打开输入文件: Not a regular file"},
      {endless, "无法打开输入文件: Not a regular file"},
      {dir / "folder.mp4", "无法打开输入文件: Is a directory"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(answer_of<std::string>([path] { return details_error(path); }), expected) << path;
    EXPECT_EQ(answer_of<std::string>([path] {
                auto duration = probe_audio_duration(path.string());
                return duration.ok() ? std::string("measured") : duration.error();
              }),
              expected)
        << path;
  }
}

// Another user swaps a FIFO and the real file under the input's name over and over (as a
// rename after a check would): every open reads a regular file or refuses at once, none waits
// in open(2), where no interrupt reaches it.
TEST(UserMediaOpen, AFifoSwappedUnderTheNameNeverHoldsAnOpen) {
  nolu::testing::TempDir dir;
  const fs::path input = dir / "clip.wav";
  fs::copy_file(nolu::testing::sine_wav(8000, 1, 0.2), input);
  const fs::path fifo = dir / "swap.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      if (::renameat2(AT_FDCWD, input.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  int opened = 0, refused = 0, hung = 0;
  for (int i = 0; i < 200; ++i) {
    auto attempt = std::async(std::launch::async, [&] { return open_media_input(input.string()); });
    while (attempt.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ++hung;  // let the stuck open go: a writer ends the FIFO's wait
      for (const fs::path& name : {input, fifo}) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    }
    auto result = attempt.get();
    if (result.ok()) {
      ++opened;
    } else {
      ++refused;
      EXPECT_EQ(result.error().text, kNotRegularFileText);
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(hung, 0) << "opens held by a FIFO";
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(opened + refused, 200);
}

TEST(UserMediaOpen, AnInterruptEndsTheOpenAndACancelCheckStaysForTheReads) {
  const std::string wav = testing::sine_wav(8000, 1, 1.0).string();

  auto cancelled = open_media_input(wav, OpenInterrupt::cancellable([] { return true; }));
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().code, AVERROR_EXIT);

  OpenInterrupt passed{std::chrono::steady_clock::now() - std::chrono::seconds(1), {}};
  auto late = open_media_input(wav, passed);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text, kOpenTimedOutText);

  // Reads stop once they need the file again (what is already buffered still comes out).
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const std::string longer = testing::sine_wav(44100, 2, 5.0).string();
  auto input = open_media_input(longer, OpenInterrupt::cancellable([stop] { return stop->load(); }));
  ASSERT_TRUE(input.ok()) << input.error().text;
  PacketPtr packet = make_packet();
  ASSERT_EQ(av_read_frame(input->get(), packet.get()), 0);
  *stop = true;
  int ret = 0;
  while (ret == 0) {
    av_packet_unref(packet.get());
    ret = av_read_frame(input->get(), packet.get());
  }
  EXPECT_EQ(ret, AVERROR_EXIT);
  EXPECT_LT(avio_tell(input->get()->pb), fs::file_size(longer) / 2);
}

TEST(UserMediaOpen, DemuxersThatOpenOtherFilesAreLeftOut) {
  const auto names = demuxer_names();
  for (const char* left_out : {"hls", "dash", "concat", "imf", "vobsub", "mlv", "lavfi"})
    EXPECT_EQ(names.count(left_out), 0u) << left_out;
  for (const char* kept : {"mov", "mp4", "matroska", "mp3", "wav", "image2", "png_pipe", "ffmetadata"})
    EXPECT_EQ(names.count(kept), 1u) << kept;
}

// Files that name a neighbour: each would open and read it if its demuxer were allowed.
TEST(UserMediaOpen, PlaylistsAndListsNamingLocalFilesAreRefused) {
  testing::TempDir dir;
  const fs::path neighbour = dir / "neighbour.wav";
  fs::copy_file(testing::sine_wav(8000, 1, 1.0), neighbour);
  const std::pair<const char*, std::string> disguised[] = {
      {"hls.mp4", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n" + neighbour.string() +
                      "\n#EXT-X-ENDLIST\n"},
      {"dash.mp4",
       "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
       "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" type=\"static\" "
       "mediaPresentationDuration=\"PT1S\" minBufferTime=\"PT1S\"><BaseURL>" +
           dir.path().string() +
           "/</BaseURL><Period><AdaptationSet mimeType=\"audio/wav\"><Representation id=\"a\" "
           "bandwidth=\"1000\"><BaseURL>neighbour.wav</BaseURL></Representation></AdaptationSet>"
           "</Period></MPD>\n"},
      {"list.mp4", "ffconcat version 1.0\nfile neighbour.wav\n"},
  };
  for (const auto& [name, content] : disguised) {
    std::ofstream(dir / name) << content;
    EXPECT_EQ(details_error(dir / name), "无法打开输入文件: Invalid argument") << name;
  }
}

TEST(UserMediaOpen, ANameWithASequencePatternIsThatOneFile) {
  testing::TempDir dir;
  fs::copy_file(small_png(32, 16), dir / "img%03d.png");
  fs::copy_file(small_png(64, 48), dir / "img001.png");
  auto details = read_media_details((dir / "img%03d.png").string());
  ASSERT_TRUE(details.ok()) << details.error();
  ASSERT_EQ(details->streams.size(), 1u);
  EXPECT_EQ(details->streams[0].width, 32u);
  EXPECT_EQ(details->streams[0].height, 16u);

  // A pattern with no file of that very name opens nothing, whatever matches it.
  fs::copy_file(small_png(64, 48), dir / "shot1.png");
  EXPECT_EQ(details_error(dir / "shot%d.png"), "无法打开输入文件: No such file or directory");
}

// image2 would claim such a name before any demuxer read the bytes, and take an
// animation for one still picture.
TEST(UserMediaOpen, ANameWithASequencePatternIsReadByItsBytes) {
  testing::TempDir dir;
  const struct {
    fs::path source;
    const char* name;
    const char* format;
  } cases[] = {
      {testing::media_fixture("animation.apng", {"-f", "lavfi", "-i", "testsrc2=size=32x24:rate=5:duration=0.4",
                                                 "-plays", "0", "-f", "apng"}),
       "anim%03d.png", "apng"},
      {small_png(32, 16), "still%03d.png", "png_pipe"},  // as a still PNG of any other name
  };
  for (const auto& c : cases) {
    fs::copy_file(c.source, dir / c.name);
    auto details = read_media_details((dir / c.name).string());
    ASSERT_TRUE(details.ok()) << c.name << ": " << details.error();
    EXPECT_EQ(details->format_names, c.format) << c.name;
  }
}

TEST(UserMediaOpen, OrdinaryFilesStillOpen) {
  const std::pair<fs::path, const char*> files[] = {
      {testing::h264_aac_mp4(), "mov,mp4,m4a,3gp,3g2,mj2"},
      {testing::media_fixture("tone.mp3", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame"}), "mp3"},
      {testing::sine_wav(), "wav"},
      {small_png(32, 16), "png_pipe"},
  };
  for (const auto& [path, format] : files) {
    auto details = read_media_details(path.string());
    ASSERT_TRUE(details.ok()) << path << ": " << details.error();
    EXPECT_EQ(details->format_names, format) << path;
    EXPECT_FALSE(details->streams.empty()) << path;
  }
}

}  // namespace
}  // namespace nolu::media

namespace nolu::media {
namespace {

// What a job's watch sees of its inputs: a file rewritten in place is changed; one deleted
// or replaced by a rename is still the file opened; the job's own output is no input.
TEST(InputChangeWatch, SeesAnInputRewrittenInPlaceButNotOneRenamedOverOrDeleted) {
  testing::TempDir dir;
  const auto write = [](const fs::path& path, const std::string& bytes) { std::ofstream(path) << bytes; };
  struct Case {
    const char* name;
    std::function<void(const fs::path& input, const fs::path& spare)> change;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"untouched", [](const fs::path&, const fs::path&) {}, false},
      {"truncated", [](const fs::path& input, const fs::path&) { fs::resize_file(input, 3); }, true},
      {"appended to", [](const fs::path& input, const fs::path&) { std::ofstream(input, std::ios::app) << "more"; },
       true},
      {"renamed over", [](const fs::path& input, const fs::path& spare) { fs::rename(spare, input); }, false},
      {"deleted", [](const fs::path& input, const fs::path&) { fs::remove(input); }, false},
  };
  for (const Case& c : cases) {
    const fs::path input = dir / "input.bin", spare = dir / "spare.bin";
    write(input, "the bytes the job read");
    write(spare, "the bytes the job read");
    InputChangeWatch watch;
    {
      auto opened = open_user_file_for_reading(input.string());
      ASSERT_TRUE(opened.ok()) << opened.error().text;
    }  // a reader closes the file long before the job ends
    c.change(input, spare);
    EXPECT_EQ(watch.changed_input().has_value(), c.changed) << c.name;
    EXPECT_EQ(changed_watched_input().has_value(), c.changed) << c.name;
  }
  EXPECT_FALSE(changed_watched_input().has_value()) << "no watch, nothing to answer";
}

TEST(InputChangeWatch, ANestedWatchHandsItsInputsOnAndAHeldOutputIsNoInput) {
  testing::TempDir dir;
  const fs::path input = dir / "input.bin";
  std::ofstream(input) << "input";
  InputChangeWatch outer;
  {
    InputChangeWatch inner;
    ASSERT_TRUE(open_user_file_for_reading(input.string()).ok());
  }
  auto folder = files::OutputFolder::open(dir.path().string());
  ASSERT_TRUE(folder.ok());
  auto output = files::HeldFile::create(*folder, "output.bin", 0644);
  ASSERT_TRUE(output.ok());
  ASSERT_TRUE(open_user_file_for_reading((*output)->path()).ok());
  std::ofstream(fs::path((*output)->path()), std::ios::app) << "written";
  EXPECT_FALSE(outer.changed_input().has_value());
  fs::resize_file(input, 1);
  EXPECT_EQ(outer.changed_input(), input.string());
}

}  // namespace
}  // namespace nolu::media
