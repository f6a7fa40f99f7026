/*
 * Rewrites the tags of small media files with write_media_metadata_file and reads the results
 * back, to pin down what a tag change must leave alone: streams, codec tags, clocks, chapters,
 * covers, track marks and picture shape. Short reader functions reopen a file through libavformat
 * and reduce it to plain facts that can be compared between source and output. A reader gives an
 * empty result when the file does not open, so many tests first assert what the source holds.
 * Outputs go to a temporary folder of the test's own, and its listing shows whether a hidden copy
 * was left behind.
 */
#include "transcode/tags/metadata_rewrite.h"

extern "C" {
#include <libavutil/display.h>
}

#include <fstream>
#include <map>
#include <gtest/gtest.h>

#include "base/held_file.h"
#include "base/text.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/files/media_details.h"
#include "media/files/media_io.h"
#include "media/media_fixtures.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {
using transcode::kNoPacketCopied;
using transcode::TemporaryFileNotes;
using transcode::write_media_metadata_file;
namespace fs = std::filesystem;

// A file that cannot be opened reads as "", just like an empty one, so a comparison means
// something only when the expected bytes are not empty.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Looks at the first video stream only: if that one has no display matrix the answer is nullopt,
// even when a later video stream has one.
std::optional<double> video_rotation(const fs::path& path) {
  auto input = open_media_input(path.string());
  if (!input.ok()) return std::nullopt;
  for (unsigned i = 0; i < (*input)->nb_streams; ++i) {
    const AVStream* stream = (*input)->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const AVPacketSideData* matrix = compat::stream_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX);
    // The matrix is 3 by 3 values of 32 bits, 9 * 4 = 36 bytes, and av_display_rotation_get takes
    // no size, so shorter data must not reach it.
    if (!matrix || matrix->size < 36) return std::nullopt;
    return av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix->data));
  }
  return std::nullopt;
}

// Bare names, sorted because a directory iterator promises no order. Names with a leading dot are
// listed too, which is how a leftover hidden copy would show.
std::vector<fs::path> folder_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MetadataRewrite, KeepsEveryStreamAndSetsTheTags) {
  testing::TempDir dir;
  const auto input = fixtures::video_two_audio();
  const std::string before = bytes_of(input);
  const fs::path output = dir / "out.mp4";
  auto written = write_media_metadata_file(input.string(), output.string(), {{"title", "New"}, {"comment", ""}});
  ASSERT_TRUE(written.ok()) << written.error();
  // The rewrite may only read its input, so the bytes must be the same after it as before.
  EXPECT_EQ(bytes_of(input), before);

  auto in = read_media_details(input.string());
  auto out = read_media_details(output.string());
  ASSERT_TRUE(in.ok() && out.ok());
  // An assertion and not an expectation, since the loop below indexes three streams.
  ASSERT_EQ(out->streams.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out->streams[i].codec_type, in->streams[i].codec_type);
    EXPECT_EQ(out->streams[i].codec_name, in->streams[i].codec_name);
    EXPECT_EQ(out->streams[i].sample_rate, in->streams[i].sample_rate);
  }
  // A new value has to replace the old one, not stand beside it under a key that differs only in
  // case.
  EXPECT_EQ(out->tags.count("Title"), 0u);
  EXPECT_EQ(out->tags["title"], "New");
  // A tag that the change does not mention is carried over.
  EXPECT_EQ(out->tags["artist"], "Someone");
  EXPECT_EQ(out->tags.count("comment"), 0u);  // the MP4 muxer leaves empty tags out
  EXPECT_NEAR(out->duration, in->duration, 0.05);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"out.mp4"});

  // An empty value sets the tag to the empty text; Matroska keeps it.
  ASSERT_TRUE(write_media_metadata_file(input.string(), (dir / "out.mkv").string(), {{"comment", ""}}).ok());
  auto mkv = read_media_details((dir / "out.mkv").string());
  ASSERT_TRUE(mkv.ok());
  // An empty comment counts 1 and a filled one 100, so a total of 1 means exactly one comment tag
  // with an empty value: two empty ones give 2, a filled one at least 100. Both spellings are
  // accepted for the key.
  int comments = 0;
  for (const auto& [key, value] : mkv->tags)
    if (key == "COMMENT" || key == "comment") comments += value.empty() ? 1 : 100;
  EXPECT_EQ(comments, 1);
}

std::vector<std::string> codec_tags(const fs::path& path) {
  std::vector<std::string> tags;
  auto input = open_media_input(path.string());
  if (!input.ok()) return tags;
  for (unsigned i = 0; i < (*input)->nb_streams; ++i) {
    const std::uint32_t tag = (*input)->streams[i]->codecpar->codec_tag;
    std::string text;
    // The first character sits in the lowest byte, so the tag 0x31637668 is read as 68 'h', 76
    // 'v', 63 'c', 31 '1', which gives "hvc1".
    for (int shift = 0; shift < 32; shift += 8) text += static_cast<char>((tag >> shift) & 0xff);
    // A stream without a tag gives "" instead of four zero characters.
    tags.push_back(tag ? text : "");
  }
  return tags;
}

// Retagging leaves a file playable where it was: an iPhone's HEVC keeps "hvc1" (Apple's
// players refuse "hev1", the container's own choice), and a camera's QuickTime file keeps
// its timecode track, which cannot be written without its tag and frame rate.
// The hidden copy is noted before it exists and forgotten after the rename, so that a kill
// in between leaves a record the next start-up acts on; a copy whose record cannot be
// written (a full data disk, the output on another disk) is made all the same, and nothing
// of it is left.
TEST(MetadataRewrite, TheHiddenCopyIsNotedBeforeItExistsAndForgottenAfter) {
  testing::TempDir dir;
  const auto input = fixtures::video_two_audio();
  const fs::path output = dir / "out.mp4";
  std::vector<std::string> noted, done;
  // Starts as true, so only a callback that really ran and found no file can turn it false.
  bool existed_when_noted = true;
  TemporaryFileNotes notes{[&](const std::string& path) -> Status {
                             noted.push_back(path);
                             existed_when_noted = fs::exists(path);
                             return {};
                           },
                           [&](const std::string& path) { done.push_back(path); }};
  ASSERT_TRUE(write_media_metadata_file(input.string(), output.string(), {{"title", "New"}}, notes).ok());
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_FALSE(existed_when_noted);
  // The copy lies in the output's own folder, so the final rename stays within one file system.
  EXPECT_EQ(fs::path(noted[0]).parent_path(), dir.path());
  // rfind with position 0 tests for a prefix: what follows ".out.mp4.nolu-" is left open.
  EXPECT_EQ(fs::path(noted[0]).filename().string().rfind(".out.mp4.nolu-", 0), 0u) << noted[0];
  // The very same path has to be forgotten, once, or a record would outlive its file.
  EXPECT_EQ(done, noted);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"out.mp4"});

  std::vector<std::string> forgotten;
  // The first callback refuses the record. The rewrite must go on regardless, and the second
  // callback must not run for a path that was never recorded.
  TemporaryFileNotes refusing{[](const std::string&) -> Status { return err("database or disk is full"); },
                              [&](const std::string& path) { forgotten.push_back(path); }};
  auto written = write_media_metadata_file(input.string(), (dir / "other.mp4").string(), {{"title", "x"}}, refusing);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<fs::path>{"other.mp4", "out.mp4"}));
  EXPECT_TRUE(forgotten.empty()) << "nothing was recorded, so nothing is forgotten";
  // A rewrite that fails after making its unrecorded copy removes it.
  // (a WAV file cannot take the video stream: its header write fails)
  auto failed = write_media_metadata_file(input.string(), (dir / "third.wav").string(), {{"title", "x"}}, refusing);
  ASSERT_FALSE(failed.ok());
  // With no record to clean up by, the failing rewrite itself has to remove the copy; the listing
  // is the same as before the attempt.
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<fs::path>{"other.mp4", "out.mp4"}));
}

// Compares the tags of all streams in order, so a stream that is dropped, added or moved fails the
// test as well as a changed tag.
TEST(MetadataRewrite, PhoneAndCameraFilesKeepTheirCodecTags) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    // The arguments that the ffmpeg program makes the source with.
    std::vector<std::string> making;
    std::vector<std::string> tags;
  };
  const std::vector<Case> cases = {
      {"phone_hevc.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=1", "-c:v", "libx265", "-x265-params",
        "log-level=error", "-tag:v", "hvc1"},
       {"hvc1"}},
      {"camera_timecode.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30000/1001:duration=1", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-c:a", "aac", "-timecode",
        "01:00:00:00"},
       {"avc1", "mp4a", "tmcd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = testing::media_fixture(c.name, c.making);
    // Checks the source first: if ffmpeg had written other tags, an equal output would say nothing
    // about the ones this test is about.
    ASSERT_EQ(codec_tags(input), c.tags);
    const fs::path output = dir / c.name;
    auto written = write_media_metadata_file(input.string(), output.string(), {{"title", "New"}});
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(codec_tags(output), c.tags);
    EXPECT_EQ(read_media_details(output.string())->tags.at("title"), "New");
  }
}

// What the header claims about the video stream beside what reading it finds. The defaults are
// also the answer for a file that does not open or has no video.
struct VideoClock {
  AVRational time_base{0, 1}, frame_rate{0, 1};
  std::int64_t header_frames = 0;
  int packets = 0;
};

VideoClock video_clock(const fs::path& path) {
  VideoClock clock;
  auto input = open_media_input(path.string());
  if (!input.ok()) return clock;
  AVFormatContext* file = input->get();
  const int video = av_find_best_stream(file, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return clock;
  const AVStream* stream = file->streams[video];
  // The packet count starts at 0 and is filled by reading the file to its end, independently of
  // the header's frame count.
  clock = {stream->time_base, stream->r_frame_rate, stream->nb_frames, 0};
  AVPacket* packet = av_packet_alloc();
  while (packet && av_read_frame(file, packet) >= 0) {
    // Empty packets are left out, so chunks that only fill time are not taken for pictures.
    if (packet->stream_index == video && packet->size > 0) ++clock.packets;
    // Each packet is released before the next read reuses it, those of other streams included.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return clock;
}

// A tag rewrite keeps each stream's clock, as the ffmpeg program's stream copy does: an
// AVI of 90 pictures at 30 fps stays 1/30 with 90 frames in its header (given no time base,
// its muxer took 1/600 and wrote 1,800 frames, most of them empty chunks), no larger than
// its source.
TEST(MetadataRewrite, AStreamKeepsItsClock) {
  testing::TempDir dir;
  const auto input = testing::media_fixture(
      "clock_30fps.avi",
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=3", "-c:v", "mpeg4", "-q:v", "5"});
  const VideoClock source = video_clock(input);
  // 3 seconds at 30 pictures a second. The checks on the output compare against this 90, so the
  // source has to have it first.
  ASSERT_EQ(source.packets, 90);
  ASSERT_EQ(av_cmp_q(source.time_base, AVRational{1, 30}), 0);
  const fs::path output = dir / "tagged.avi";
  auto written = write_media_metadata_file(input.string(), output.string(), {{"title", "New"}});
  ASSERT_TRUE(written.ok()) << written.error();
  const VideoClock kept = video_clock(output);
  // av_cmp_q compares values, so 2/60 would pass as 1/30; the message prints the fraction as the
  // file gives it.
  EXPECT_EQ(av_cmp_q(kept.time_base, source.time_base), 0) << kept.time_base.num << "/" << kept.time_base.den;
  EXPECT_EQ(av_cmp_q(kept.frame_rate, AVRational{30, 1}), 0) << kept.frame_rate.num << "/" << kept.frame_rate.den;
  EXPECT_EQ(kept.header_frames, 90);
  EXPECT_EQ(kept.packets, 90);
  // One percent is left for the new tag: a source of 100,000 bytes allows an output of up to
  // 100,999. Thousands of empty chunks would not fit in that.
  EXPECT_LT(fs::file_size(output), fs::file_size(input) * 101 / 100);
}

// The chapter titles in order, and the number of data streams, which is where a QuickTime chapter
// track shows up.
struct ChapterFacts {
  std::vector<std::string> titles;
  int data_streams = 0;
};

ChapterFacts chapters_in(const fs::path& path) {
  ChapterFacts facts;
  auto input = open_media_input(path.string());
  if (!input.ok()) return facts;
  for (unsigned i = 0; i < (*input)->nb_chapters; ++i) {
    const AVDictionaryEntry* title = av_dict_get((*input)->chapters[i]->metadata, "title", nullptr, 0);
    // A chapter without a title still takes a place, so the list has as many entries as the file
    // has chapters.
    facts.titles.push_back(title ? title->value : "");
  }
  for (unsigned i = 0; i < (*input)->nb_streams; ++i)
    facts.data_streams += (*input)->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_DATA ? 1 : 0;
  return facts;
}

// An audiobook keeps its chapters when its title changes. QuickTime stores them in a text
// track that FFmpeg also shows as a data stream: the muxer writes that track anew, so the
// old one is not copied beside it (M4B and Matroska refused the copy outright).
TEST(MetadataRewrite, ChaptersStayInEveryContainerThatHoldsThem) {
  testing::TempDir dir;
  const fs::path chapters = dir / "chapters.txt";
  {
    // The inner block closes the stream, so the whole text is on disk before ffmpeg reads it. The
    // times are in milliseconds: 1000 to 2000 is the second of the two seconds of sound.
    std::ofstream out(chapters);
    out << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=第一章\n"
           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n";
  }
  // The sound comes from the first input (-map 0) and the chapters from the text file, the second
  // input (-map_chapters 1).
  const auto book = testing::media_fixture(
      "audiobook.m4b", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-i", chapters.string(),
                        "-map", "0", "-map_chapters", "1", "-c:a", "aac", "-f", "ipod"});
  const std::vector<std::string> titles = {"第一章", "Two"};
  ASSERT_EQ(chapters_in(book).titles, titles);
  struct Case {
    const char* name;
    int data_streams;  // the chapter track QuickTime writes
  };
  // A count of 2 in the first two would mean that the old chapter track was copied beside the new
  // one. Matroska keeps chapters outside its tracks, so none is expected there.
  for (const Case& c : {Case{"out.m4b", 1}, Case{"out.mp4", 1}, Case{"out.mkv", 0}}) {
    SCOPED_TRACE(c.name);
    const fs::path output = dir / c.name;
    auto written = write_media_metadata_file(book.string(), output.string(), {{"title", "New"}});
    ASSERT_TRUE(written.ok()) << written.error();
    const ChapterFacts facts = chapters_in(output);
    EXPECT_EQ(facts.titles, titles);
    EXPECT_EQ(facts.data_streams, c.data_streams);
  }
}

// The file's tags and one stream's, as FFmpeg reads them back (the stream's win).
std::map<std::string, std::string> stream_and_file_tags(const fs::path& path, unsigned stream) {
  std::map<std::string, std::string> tags;
  auto input = open_media_input(path.string());
  if (!input.ok() || stream >= (*input)->nb_streams) return tags;
  // The file's tags go in first and the stream's after them, so on an equal key the stream's value
  // overwrites the file's. Keys that differ in case stay two entries.
  for (const AVDictionary* dict : {(*input)->metadata, (*input)->streams[stream]->metadata}) {
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last one back
    // moves on to the next until null ends the loop.
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) tags[e->key] = e->value;
  }
  return tags;
}

// The first match in the map's order wins. An absent tag and an empty one both give "", so the
// tests ask only for values that are not empty.
std::string tag_ignoring_case(const std::map<std::string, std::string>& tags, const std::string& key) {
  for (const auto& [k, v] : tags)
    if (text::iequals_ascii(k, key)) return v;
  return "";
}

// Ogg keeps its tags in each stream's comment header: a changed title must land there,
// not only in the file's tags the muxer passes over.
TEST(MetadataRewrite, OggVorbisAndOpusTakeTheNewTags) {
  testing::TempDir dir;
  // Both codecs are tried because each has its own kind of comment header in an Ogg stream.
  for (const char* codec : {"libvorbis", "libopus"}) {
    SCOPED_TRACE(codec);
    const std::string ext = std::string(codec) == "libopus" ? ".opus" : ".ogg";
    const auto source =
        testing::media_fixture(std::string("tagged_") + codec + ext,
                               {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", codec,
                                "-metadata:s:a:0", "title=Old", "-metadata:s:a:0", "artist=Someone"});
    // The source must carry its title where the test says it does, or the new title would replace
    // nothing.
    ASSERT_EQ(stream_and_file_tags(source, 0)["title"], "Old");
    const fs::path output = dir / (std::string("out_") + codec + ext);
    // The key is given in capitals while the source has "title": the change has to match it
    // regardless of case, and to bring in "album", which the source was not given.
    auto written = write_media_metadata_file(source.string(), output.string(), {{"TITLE", "新标题"}, {"album", "A"}});
    ASSERT_TRUE(written.ok()) << written.error();
    const auto tags = stream_and_file_tags(output, 0);
    EXPECT_EQ(tag_ignoring_case(tags, "title"), "新标题");
    // The artist is not among the changes and sits only in the stream's header, so it is lost if
    // that header is rebuilt from the changes alone.
    EXPECT_EQ(tag_ignoring_case(tags, "artist"), "Someone");
    EXPECT_EQ(tag_ignoring_case(tags, "album"), "A");
  }
}

TEST(MetadataRewrite, RotationSurvivesAndMatroskaIsChosenByName) {
  testing::TempDir dir;
  const auto input = fixtures::rotated_video();
  // Without this, a source and an output that both lack a rotation would compare as equal.
  ASSERT_TRUE(video_rotation(input).has_value());
  for (const char* name : {"rotated.mov", "rotated.mp4"}) {
    auto written = write_media_metadata_file(input.string(), (dir / name).string(), {{"title", "New"}});
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(video_rotation(dir / name), video_rotation(input)) << name;
  }
  // An empty set of changes still writes a full copy. Only the .mkv in the output's name asks for
  // Matroska, and "matroska,webm" is what FFmpeg calls that format when it reads it back.
  ASSERT_TRUE(write_media_metadata_file(input.string(), (dir / "rotated.mkv").string(), {}).ok());
  EXPECT_EQ(read_media_details((dir / "rotated.mkv").string())->format_names, "matroska,webm");
}

TEST(MetadataRewrite, RefusesTheInputUnderAnotherName) {
  testing::TempDir dir;
  const fs::path input = dir / "clip.mp4";
  fs::copy_file(testing::h264_aac_mp4(), input);
  fs::create_symlink(input, dir / "link.mp4");
  const std::string before = bytes_of(input);
  // Three ways to name the input: its own path, a symbolic link to it, and a path with a "." in
  // it. Comparing the texts would catch only the first.
  for (const fs::path& output : {input, dir / "link.mp4", dir / "." / "clip.mp4"}) {
    auto written = write_media_metadata_file(input.string(), output.string(), {{"title", "New"}});
    ASSERT_FALSE(written.ok()) << output;
    EXPECT_EQ(written.error(), "Input and output path must be different");
  }
  EXPECT_EQ(bytes_of(input), before);
  // Neither the link nor the file was replaced by a copy under another name, and no hidden copy
  // was begun and left.
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<fs::path>{"clip.mp4", "link.mp4"}));
}

TEST(MetadataRewrite, ReplacesAnExistingOutputOnlyOnSuccess) {
  testing::TempDir dir;
  const auto input = testing::h264_aac_mp4();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // rewrite looks at the file.
  std::ofstream(dir / "old.wav") << "previous output";
  // A WAV file cannot hold the video stream: the header fails, the old output stays.
  auto refused = write_media_metadata_file(input.string(), (dir / "old.wav").string(), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Failed to write output header: ", 0), 0u) << refused.error();
  EXPECT_EQ(bytes_of(dir / "old.wav"), "previous output");
  // The failed attempt had its own copy, not old.wav, to write to, and that copy is gone.
  EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"old.wav"});

  std::ofstream(dir / "old.mp4") << "previous output";
  auto written = write_media_metadata_file(input.string(), (dir / "old.mp4").string(), {});
  ASSERT_TRUE(written.ok()) << written.error();
  // The old file was plain text, so finding the video and the sound stream here shows that the new
  // file took its place.
  EXPECT_EQ(read_media_details((dir / "old.mp4").string())->streams.size(), 2u);
}

TEST(MetadataRewrite, Failures) {
  testing::TempDir dir;
  const std::string input = testing::h264_aac_mp4().string();
  std::ofstream(dir / "readonly.mp4") << "keep";
  // Replacing a file by a rename needs write permission on the folder, not on the file itself, so
  // the refusal expected below depends on the rewrite heeding the file's own mode.
  fs::permissions(dir / "readonly.mp4", fs::perms::owner_read);
  std::ofstream(dir / "words.mp4") << "not media";
  struct Case {
    std::string input;
    std::string output;
    // Only the start of the message is fixed; what follows it, a path or FFmpeg's own reason, may
    // vary.
    std::string prefix;
  };
  // Each row breaks one thing: no input, an extension without a muxer, a missing folder, a
  // protected output, and an input that is not media.
  const std::vector<Case> cases = {
      {(dir / "missing.mp4").string(), (dir / "a.mp4").string(), "Input file not found: "},
      {input, (dir / "a.unknownext").string(), "Failed to open output file: "},
      {input, (dir / "nofolder" / "a.mp4").string(), "Failed to open output file: "},
      {input, (dir / "readonly.mp4").string(), "Failed to overwrite output file: "},
      {(dir / "words.mp4").string(), (dir / "a.mp4").string(), "Failed to open input file: "},
  };
  for (const auto& c : cases) {
    auto written = write_media_metadata_file(c.input, c.output, {});
    ASSERT_FALSE(written.ok()) << c.output;
    EXPECT_EQ(written.error().rfind(c.prefix, 0), 0u) << written.error();
  }
  EXPECT_EQ(bytes_of(dir / "readonly.mp4"), "keep");
  // No a.mp4 appears: an input that cannot be read must fail without leaving an output or a hidden
  // copy.
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<fs::path>{"readonly.mp4", "words.mp4"}));
}

// The parts of a stream that a muxer does not take from the codec data and that have to be carried
// over separately.
struct StreamFacts {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  int disposition = 0;
  std::string language;
  std::string title;
};

std::vector<StreamFacts> stream_facts(const fs::path& path) {
  std::vector<StreamFacts> facts;
  auto input = open_media_input(path.string());
  if (!input.ok()) return facts;
  for (unsigned i = 0; i < (*input)->nb_streams; ++i) {
    const AVStream* s = (*input)->streams[i];
    // A missing tag becomes "", so a stream without a language compares like one with an empty
    // language.
    const AVDictionaryEntry* language = av_dict_get(s->metadata, "language", nullptr, 0);
    const AVDictionaryEntry* title = av_dict_get(s->metadata, "title", nullptr, 0);
    facts.push_back(
        {s->codecpar->codec_type, s->disposition, language ? language->value : "", title ? title->value : ""});
  }
  return facts;
}

// Counts streams by their mark and not by their type: a picture stream that lost the mark is an
// ordinary video stream and counts as 0.
int covers_in(const fs::path& path) {
  int covers = 0;
  for (const auto& f : stream_facts(path))
    if (f.disposition & AV_DISPOSITION_ATTACHED_PIC) ++covers;
  return covers;
}

// A cover is a stream marked as an attached picture: MP4 refuses such a stream without
// the mark and FLAC leaves it out, so the rewrite keeps every stream's marks.
TEST(MetadataRewrite, CoverArtStaysACover) {
  testing::TempDir dir;
  const std::string cover = fixtures::png_image().string();
  for (const char* extension : {"m4a", "flac"}) {
    SCOPED_TRACE(extension);
    const auto input = testing::media_fixture(
        std::string("with_cover.") + extension,
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-i", cover, "-map", "0", "-map", "1",
         "-c:v", "png", "-disposition:v", "attached_pic", "-metadata", "title=Old"});
    // A source whose cover was not marked would make the same check on the output fail for the
    // wrong reason.
    ASSERT_EQ(covers_in(input), 1);
    const fs::path output = dir / (std::string("out.") + extension);
    auto written = write_media_metadata_file(input.string(), output.string(), {{"title", "New"}});
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(covers_in(output), 1);
    EXPECT_EQ(read_media_details(output.string())->tags.at("title"), "New");
  }
}

// libavformat puts the picture into attached_pic when it opens the file, so no packet has to be
// read. The first cover wins, and a file without one gives "".
std::string cover_bytes(const fs::path& path) {
  auto input = open_media_input(path.string());
  if (!input.ok()) return "";
  for (unsigned i = 0; i < (*input)->nb_streams; ++i) {
    const AVStream* s = (*input)->streams[i];
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC)
      return std::string(reinterpret_cast<const char*>(s->attached_pic.data),
                         static_cast<std::size_t>(s->attached_pic.size));
  }
  return "";
}

// Ogg holds a cover only as a comment, which FFmpeg reads as a picture stream and its Ogg
// muxer refuses as a stream: a FLAC with a cover retagged into Ogg, and that Ogg file
// retagged again, keep the very picture.
TEST(MetadataRewrite, OggKeepsTheCoverInItsComments) {
  testing::TempDir dir;
  const auto flac = testing::media_fixture(
      "ogg_cover_source.flac",
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-i", fixtures::png_image().string(),
       "-map", "0", "-map", "1", "-c:v", "png", "-disposition:v", "attached_pic", "-metadata", "title=Old"});
  const std::string picture = cover_bytes(flac);
  // Two missing covers would compare as equal, so the source's picture must not be empty.
  ASSERT_FALSE(picture.empty());
  // The first round reads the FLAC. Each output then becomes the next input, so the second round
  // reads a cover that an Ogg comment already holds.
  fs::path input = flac;
  for (const char* name : {"first.oga", "second.oga"}) {
    SCOPED_TRACE(name);
    const fs::path output = dir / name;
    auto written = write_media_metadata_file(input.string(), output.string(), {{"title", "New"}});
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(covers_in(output), 1);
    // Compared inside EXPECT_TRUE, so a failure does not print the picture's binary data.
    EXPECT_TRUE(cover_bytes(output) == picture);
    EXPECT_EQ(tag_ignoring_case(stream_and_file_tags(output, 0), "title"), "New");
    input = output;
  }
}

TEST(MetadataRewrite, TracksKeepLanguageTitleAndDefaultFlag) {
  testing::TempDir dir;
  // The first track has its default mark cleared and the second has it set, so a rewrite that
  // dropped the marks or simply preferred the first track would show.
  const auto input = testing::media_fixture("languages.mkv", {"-f",
                                                              "lavfi",
                                                              "-i",
                                                              "sine=frequency=440:sample_rate=48000:duration=1",
                                                              "-f",
                                                              "lavfi",
                                                              "-i",
                                                              "sine=frequency=660:sample_rate=48000:duration=1",
                                                              "-map",
                                                              "0",
                                                              "-map",
                                                              "1",
                                                              "-c:a",
                                                              "flac",
                                                              "-metadata:s:a:0",
                                                              "language=eng",
                                                              "-metadata:s:a:0",
                                                              "title=Main",
                                                              "-metadata:s:a:1",
                                                              "language=jpn",
                                                              "-metadata:s:a:1",
                                                              "title=Commentary",
                                                              "-disposition:a:0",
                                                              "0",
                                                              "-disposition:a:1",
                                                              "default"});
  const fs::path output = dir / "out.mkv";
  auto written = write_media_metadata_file(input.string(), output.string(), {{"title", "New"}});
  ASSERT_TRUE(written.ok()) << written.error();
  const auto facts = stream_facts(output);
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].language, "eng");
  EXPECT_EQ(facts[0].title, "Main");
  // The cleared mark is as much a part of the source as the set one, so both are checked.
  EXPECT_FALSE(facts[0].disposition & AV_DISPOSITION_DEFAULT);
  EXPECT_EQ(facts[1].language, "jpn");
  EXPECT_EQ(facts[1].title, "Commentary");
  EXPECT_TRUE(facts[1].disposition & AV_DISPOSITION_DEFAULT);
}

// Per stream: the frame count its header gives and the packets it holds.
struct TrackCounts {
  std::vector<std::int64_t> header_frames;
  std::vector<int> packets;
  // Compares both lists, their lengths included, so a missing track makes two counts unequal.
  bool operator==(const TrackCounts&) const = default;
};

TrackCounts track_counts(const fs::path& path) {
  TrackCounts counts;
  auto input = open_media_input(path.string());
  if (!input.ok()) return counts;
  AVFormatContext* file = input->get();
  for (unsigned i = 0; i < file->nb_streams; ++i) counts.header_frames.push_back(file->streams[i]->nb_frames);
  // One zero for each stream known after opening, so a track without packets shows as 0 instead of
  // being left out.
  counts.packets.assign(file->nb_streams, 0);
  AVPacket* packet = av_packet_alloc();
  while (packet && av_read_frame(file, packet) >= 0) {
    // Every packet counts here, empty ones too, unlike in video_clock.
    ++counts.packets[static_cast<std::size_t>(packet->stream_index)];
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return counts;
}

// Each track of an AVI keeps its header's frame count, as the ffmpeg program's stream copy
// writes it: the MP3 track's said 111 of its 308 frames (its bytes over the 1152 that the
// source's header gives as its block size).
TEST(MetadataRewrite, AnAviCountsEveryFrameOfEachTrack) {
  testing::TempDir dir;
  const auto input =
      testing::media_fixture("mp3_track.avi", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=8", "-f",
                                               "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=8", "-c:v",
                                               "mpeg4", "-q:v", "10", "-c:a", "libmp3lame", "-b:a", "128k"});
  const TrackCounts source = track_counts(input);
  ASSERT_EQ(source.packets.size(), 2u);
  // 8 seconds at 44,100 Hz are 352,800 samples, or 306.25 frames of 1152; the encoder's delay and
  // padding bring that to 308.
  ASSERT_EQ(source.packets[1], 308);
  // The source's header has to be right first, because the output is compared with the source and
  // not with fixed numbers.
  ASSERT_EQ(source.header_frames[1], 308);
  const fs::path output = dir / "tagged.avi";
  auto written = write_media_metadata_file(input.string(), output.string(), {{"title", "New"}});
  ASSERT_TRUE(written.ok()) << written.error();
  const TrackCounts kept = track_counts(output);
  EXPECT_EQ(kept.header_frames, source.header_frames);
  EXPECT_EQ(kept.packets, source.packets);
}

// A 3GP whose own box gives its pixels a shape (16:11: 352x288 shown 16:9) keeps it, as
// players show it; the H.263 inside says 12:11, which the copy wrote instead.
TEST(MetadataRewrite, APictureKeepsTheShapeItsContainerGives) {
  testing::TempDir dir;
  const auto input = testing::media_fixture(
      "wide_h263.3gp",
      {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=15:duration=1", "-c:v", "h263", "-aspect", "16:9"});
  // The guess prefers the container's shape to the codec's, so it gives what a player would show.
  // A file that does not open gives 0/1, which equals no real shape.
  const auto shape_of = [](const fs::path& path) {
    auto file = open_media_input(path.string());
    if (!file.ok() || (*file)->nb_streams == 0) return AVRational{0, 1};
    return av_guess_sample_aspect_ratio(file->get(), (*file)->streams[0], nullptr);
  };
  // 352 by 288 is 11:9 in pixels, and 11/9 * 16/11 = 16/9, the shape asked for with -aspect.
  ASSERT_EQ(av_cmp_q(shape_of(input), AVRational{16, 11}), 0);
  const fs::path output = dir / "tagged.3gp";
  auto written = write_media_metadata_file(input.string(), output.string(), {{"title", "New"}});
  ASSERT_TRUE(written.ok()) << written.error();
  const AVRational kept = shape_of(output);
  EXPECT_EQ(av_cmp_q(kept, AVRational{16, 11}), 0) << kept.num << ":" << kept.den;
}

// An input cut while it is copied (a download or a sync client at work) fails the rewrite
// with the cause, as it fails a queued job: the copy goes and the earlier output stays.
TEST(MetadataRewrite, AnInputCutWhileCopiedFailsAndLeavesTheEarlierOutput) {
  testing::TempDir dir;
  const fs::path input = dir / "clip.mkv";
  // The test works on its own copy because it cuts the file; the fixture itself stays whole.
  fs::copy_file(
      testing::media_fixture("cut_while_copied.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4",
                                                      "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:v",
                                                      "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}),
      input);
  const fs::path output = dir / "tagged.mkv";
  std::ofstream(output) << "previous output";
  // The copy's name is noted once the input is open and before a packet is copied.
  bool cut = false;
  // Only the first callback is set; it is used here as a moment to act in, not to keep a record.
  TemporaryFileNotes notes;
  notes.noting = [&](const std::string&) {
    cut = true;
    fs::resize_file(input, fs::file_size(input) / 2);
    // An empty Status is success, so the rewrite carries on and meets the cut only while it
    // copies.
    return Status{};
  };
  auto written = write_media_metadata_file(input.string(), output.string(), {{"title", "New"}}, notes);
  // If the callback never ran the input was never cut, and the checks below would prove nothing.
  ASSERT_TRUE(cut);
  ASSERT_FALSE(written.ok());
  // The message has to name the change to the input, not pass the short read off as the normal end
  // of the file.
  EXPECT_EQ(written.error(), files::kInputChangedText + input.string());
  EXPECT_EQ(bytes_of(output), "previous output");
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<fs::path>{"clip.mkv", "tagged.mkv"}));
}

}  // namespace
}  // namespace nolu::media
