// The noise reduction's one settlement: which job an input goes to, its format and output.
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_env.h"
#include "transcode/denoise_filter.h"
#include "transcode/denoise_request.h"

namespace nolu::transcode {
namespace {

using O = std::optional<std::string>;

// Only the extension is passed, so every row tests the table lookup alone. Letter case is folded,
// but the text is neither trimmed nor matched by prefix: ".mp4" and " mp4" find nothing, and
// neither does "og", the start of "ogg", nor "mts2", which goes on past "mts".
TEST(DenoiseKind, ExtensionTablesMatchWholeTextsWhateverTheirCase) {
  const std::pair<const char*, O> cases[] = {
      {"MP4", "video"},
      {"m4v", "video"},
      {"ts", "video"},
      {".mp4", O{}},
      {" mp4", O{}},
      {"mts2", O{}},
      {"m4b", "audio"},
      {"caf", "audio"},
      {"OGA", "audio"},
      {"og", O{}},
      {"jpg", O{}},
      {"ogg", "audio"},
      {"ogv", "video"},
      // Camcorder, broadcast and old Windows spellings of the page's catalogue rows.
      {"mts", "video"},
      {"M2TS", "video"},
      {"mpv", "video"},
      {"MPEG", "video"},
      {"asf", "video"},
  };
  // The brackets make a leading space visible when the " mp4" row fails.
  for (const auto& [extension, kind] : cases)
    EXPECT_EQ(resolve_denoise_media_kind(O{}, std::string(extension), O{}), kind) << "[" << extension << "]";
}

// The first source that names a kind wins. " VIDEO " is trimmed and lower-cased and beats the mp3
// extension. "image" names neither kind, so the extension decides. "txt" is unknown, so the format
// decides. An empty extension counts as unknown too, and with nothing given there is no kind.
TEST(DenoiseKind, FileTypeThenExtensionThenFormat) {
  struct Case {
    O file_type, extension, format, kind;
  };
  const Case cases[] = {
      {" VIDEO ", "mp3", O{}, "video"}, {"image", "mp3", O{}, "audio"}, {O{}, "txt", "mp4", "video"},
      {O{}, "mp4", "mp3", "video"},     {O{}, O{}, O{}, O{}},           {O{}, "", "flac", "audio"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_denoise_media_kind(c.file_type, c.extension, c.format), c.kind)
        << c.file_type.value_or("-") << " " << c.extension.value_or("-") << " " << c.format.value_or("-");
  }
}

// One row of the settlement table. The two wanted texts are not read when the kind is null, since
// such a row expects an error.
struct SettleCase {
  const char* what;
  std::string input;
  O file_type, format, output;
  const char* kind;  // nullptr: no request
  std::string want_format, want_output;
};

// Input names that name no file on this machine: the default output is free as derived.
TEST(DenoiseRequest, SettlesTheJobFormatAndOutput) {
  // A derived output is the input's folder and stem, then "_denoise", then the settled format as
  // extension. For "/rec/talk.flac" with format " OGG " and output "  ", the format becomes "ogg",
  // the blank output counts as none, and the path is "/rec/talk_denoise.ogg". An output that is
  // given stays untouched, even where its extension disagrees with the format.
  const SettleCase cases[] = {
      {"the input's extension", "/rec/talk.flac", O{}, O{}, O{}, "audio", "flac", "/rec/talk_denoise.flac"},
      {"upper-case extension", "/rec/Talk.WAV", O{}, O{}, O{}, "audio", "wav", "/rec/Talk_denoise.wav"},
      {"the format trimmed and lower-cased", "/rec/talk.flac", O{}, " OGG ", "  ", "audio", "ogg",
       "/rec/talk_denoise.ogg"},
      {"a blank format is none", "/rec/talk.flac", O{}, "\t", O{}, "audio", "flac", "/rec/talk_denoise.flac"},
      {"no extension: mp3 for audio", "noext", "audio", O{}, O{}, "audio", "mp3", "noext_denoise.mp3"},
      {"no extension: mp4 for video", "/m/clip", "video", O{}, O{}, "video", "mp4", "/m/clip_denoise.mp4"},
      {"a video by its extension", "/m/Clip.MKV", O{}, O{}, O{}, "video", "mkv", "/m/Clip_denoise.mkv"},
      {"the format names the kind of an unknown extension", "/m/a.txt", O{}, "MP4", O{}, "video", "mp4",
       "/m/a_denoise.mp4"},
      {"a trailing slash names the last component", "/m/talk.wav/", "audio", O{}, O{}, "audio", "mp3",
       "/m/talk_denoise.mp3"},
      {"\".\" and doubled slashes are left out", "a/.//b.wav", O{}, O{}, O{}, "audio", "wav", "a/b_denoise.wav"},
      {"a stem that is not UTF-8 becomes output", "/m/caf\xe9.wav", O{}, O{}, O{}, "audio", "wav",
       "/m/output_denoise.wav"},
      {"a folder that is not UTF-8 is made UTF-8", "/m\xff/a.wav", O{}, O{}, O{}, "audio", "wav",
       "/m\xef\xbf\xbd/a_denoise.wav"},
      {"no input name", "", "audio", O{}, O{}, "audio", "mp3", "./output_denoise.mp3"},
      {"an output given is kept", "/rec/talk.flac", O{}, "mp3", "/o/x.wav", "audio", "mp3", "/o/x.wav"},
      {"neither audio nor video", "/m/clip", O{}, O{}, O{}, nullptr, "", ""},
      {"an image is neither", "/m/a.png", O{}, O{}, O{}, nullptr, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ipc::DenoiseMediaArgs args;
    args.input_path = c.input;
    args.input_file_type = c.file_type;
    args.format = c.format;
    args.output_path = c.output;
    // Set to true in every row so that the checks below can tell a value carried over from a
    // default.
    args.use_ultra_fast_speed = true;
    const auto request = denoise_request(args);
    // A row without a kind has to end here, because the checks further down dereference the
    // request.
    if (!c.kind) {
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error(), "仅支持音频/视频文件降噪");
      continue;
    }
    // A failed ASSERT leaves the whole test, so the rows after it do not run.
    ASSERT_TRUE(request);
    EXPECT_EQ(denoise_media_kind(*request), c.kind);
    EXPECT_EQ(denoise_output_path(*request), c.want_output);
    // The expected chain comes from the builder with no options given. The test therefore pins
    // that the request carries the default chain, not how that chain is worded.
    const std::string chain = build_denoise_filter_chain(std::nullopt);
    if (const auto* audio = std::get_if<AudioConversionRequest>(&*request)) {
      EXPECT_EQ(audio->format, c.want_format);
      EXPECT_EQ(audio->filter, chain);
      EXPECT_TRUE(audio->use_ultra_fast_speed);
      // The expression is false only if all four are unset: noise reduction makes no choice of
      // codec, tracks, bit rate or quality.
      EXPECT_FALSE(audio->codec || audio->audio_tracks || audio->bitrate || audio->quality);
    } else {
      const auto& video = std::get<VideoConversionRequest>(*request);
      EXPECT_EQ(video.format, c.want_format);
      EXPECT_EQ(video.audio_filter_chain, chain);
      // The picture is copied and only the sound goes through the filter, which is why no video
      // encoder or video bit rate may be set below.
      EXPECT_TRUE(video.copy_video);
      EXPECT_TRUE(video.use_ultra_fast_speed);
      EXPECT_FALSE(video.video_encoder || video.audio_tracks || video.audio_encoder || video.video_bitrate);
    }
  }
}

TEST(DenoiseRequest, TheDefaultOutputIsAFreeName) {
  nolu::testing::TempDir dir;
  // The temporary stream closes at the end of this statement, so the file is already on disk when
  // the request looks for a free name.
  std::ofstream(dir / "talk_denoise.wav") << "taken";
  ipc::DenoiseMediaArgs args;
  args.input_path = (dir / "talk.wav").string();
  const auto request = denoise_request(args);
  ASSERT_TRUE(request);
  // The counter goes between "_denoise" and the extension.
  EXPECT_EQ(denoise_output_path(*request), (dir / "talk_denoise(1).wav").string());
}

// An .ogg is sound unless it holds a picture; a file type given is believed as it is.
TEST(DenoiseRequest, AnOggWithAPictureIsAVideo) {
  // Both fixtures end in .ogg, which the extension table calls audio. Only their streams tell them
  // apart: this one holds a Theora picture and Vorbis sound, the next one sound alone.
  const auto theora = nolu::testing::media_fixture(
      "denoise_theora.ogg", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.5", "-f", "lavfi", "-i",
                             "sine=duration=0.5", "-c:v", "libtheora", "-c:a", "libvorbis", "-shortest"});
  const auto vorbis = nolu::testing::media_fixture("denoise_vorbis.ogg",
                                                   {"-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "libvorbis"});
  struct Case {
    std::filesystem::path input;
    O file_type;
    const char* kind;
  };
  // The second row gives the file with a picture the type "audio", and it stays audio: the look
  // inside the file does not overrule a given type.
  for (const Case& c : {Case{theora, O{}, "video"}, Case{theora, "audio", "audio"}, Case{vorbis, O{}, "audio"}}) {
    ipc::DenoiseMediaArgs args;
    args.input_path = c.input.string();
    args.input_file_type = c.file_type;
    args.output_path = "/o/out.ogg";
    const auto request = denoise_request(args);
    ASSERT_TRUE(request) << c.input;
    EXPECT_EQ(denoise_media_kind(*request), c.kind) << c.input << " " << c.file_type.value_or("-");
  }
}

}  // namespace
}  // namespace nolu::transcode
