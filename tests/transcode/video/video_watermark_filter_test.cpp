/*
 * Checks how a user's text and image watermarks become an FFmpeg filter description, and what jobs
 * do with it. Small builders make a watermark with plain settings, a test changes the fields it
 * cares about, and video_watermark_filter_spec turns the result into a string or an error. The
 * first tests compare that string, later ones hand it to FFmpeg and read the built graph back, and
 * the last run convert_video on short clips. Those also cover FIFOs in place of files and the
 * picture memory a mark asks for and gives back.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>

#include "support/recording_picture_memory.h"
#include "support/test_env.h"
#include "transcode/job_fixtures.h"
#include "transcode/video/video_conversion.h"
#include "transcode/video/video_stream.h"
#include "transcode/video/video_watermark_filter.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;

// Baseline text mark: opaque, white, centred and with zero offsets, so a test sets just the fields
// it is about. The font path stays unset, which is what lets the fallback font tests and the
// descriptions without fontfile work.
ipc::TextWatermark text_mark(std::string content) {
  ipc::TextWatermark t;
  t.content = std::move(content);
  t.font_size = 24;
  t.color = "#FFFFFF";
  t.opacity = 1;
  t.anchor = "c";
  t.offset_x = 0;
  t.offset_y = 0;
  return t;
}

// Baseline image mark at the top left. Its offsets are left alone, and the expected strings below
// show them as 10, unlike the text mark's explicit 0; changing them here would change those
// strings.
ipc::ImageWatermark image_mark(std::string path) {
  ipc::ImageWatermark i;
  i.path = std::move(path);
  i.scale = 1;
  i.opacity = 1;
  i.anchor = "tl";
  return i;
}

// The demuxer FFmpeg would find for a mark, by its extension, so that descriptions can be
// written for paths that do not exist.
Result<std::string> demuxer_by_extension(const std::string& path) {
  // Stands in for the check that opens the file, and never fails. A path with neither extension
  // counts as WebP.
  if (path.ends_with(".png")) return std::string("png_pipe");
  if (path.ends_with(".jpg")) return std::string("jpeg_pipe");
  return std::string("webp_pipe");
}

// With no fallback font, so the descriptions do not depend on the build's resource folder.
std::string description_of(std::vector<ipc::WatermarkConfig> configs, std::uint32_t w = 1920, std::uint32_t h = 1080) {
  // An error is folded into the returned string behind "error: ", so one string comparison can
  // check either outcome.
  auto described = video_watermark_filter_spec(configs, w, h, "", demuxer_by_extension);
  return described.ok() ? *described : "error: " + described.error();
}

// The aggregate holds the text first and the image second; braces such as {{hi, ratio}} further
// down rely on the same order.
ipc::WatermarkConfig with_text(ipc::TextWatermark t) { return {std::move(t), std::nullopt}; }
ipc::WatermarkConfig with_image(ipc::ImageWatermark i) { return {std::nullopt, std::move(i)}; }

// Whole descriptions are compared, so a change in the order of steps, a label or the quoting shows
// here. Reading one: wm_overlay_N is the loaded mark, wm_overlay_scaled_N the mark after its size
// and opacity steps, wm_img_N or wm_txt_N the frame once drawn on, and null joins the last of
// these to [out].
TEST(VideoWatermarkFilter, DescriptionsOfTheCommonCases) {
  ipc::ImageWatermark logo = image_mark("/marks/logo.webp");
  logo.scale = 0.5f;
  logo.opacity = 0.8f;
  logo.anchor = "br";
  // Offsets count inwards from the anchored corner: with "br", 20 becomes main_w-overlay_w-20 and
  // main_h-overlay_h-20.
  logo.offset_x = logo.offset_y = 20;
  logo.offset_unit = "px";
  EXPECT_EQ(description_of({with_image(logo)}),
            "movie=filename='file\\:/marks/"
            "logo.webp':f=webp_pipe:format_opts=protocol_whitelist=file[wm_overlay_1];[wm_overlay_1]scale=iw*0.5:-1,"
            "format=rgba,"
            "colorchannelmixer=aa=0.8[wm_overlay_scaled_1];[in][wm_overlay_scaled_1]overlay=x=main_w-overlay_w-20:"
            "y=main_h-overlay_h-20[wm_img_0];[wm_img_0]null[out];");

  ipc::TextWatermark clock = text_mark("It's 10:30");
  clock.font_path = "/usr/share/fonts/a.ttf";
  clock.opacity = 0.5f;
  // The text is escaped for two parsers. The graph parser strips the quotes and turns the quoted
  // text into It\'s 10\:30, then the option parser drops the backslashes and leaves It's 10:30.
  // With one level alone, the colon would end the text option.
  EXPECT_EQ(description_of({with_text(clock)}),
            "[in]drawtext=fontfile='/usr/share/fonts/a.ttf':expansion=none:text='It\\'\\''s 10\\:30':fontsize=24:"
            "fontcolor=0xFFFFFF@0.5:x=(w-text_w)/2+0:y=(h-text_h)/2+0[wm_txt_0];[wm_txt_0]null[out];");

  // One config with both parts: the image is laid first and the text is drawn over its result,
  // taking the next number (wm_txt_1). The width is 0.3 of 1920, so 576, and -1 lets FFmpeg keep
  // the mark's proportions. At opacity 1 there are no alpha steps.
  ipc::ImageWatermark ratio = image_mark("/wm.webp");
  ratio.size_mode = "video_width_ratio";
  ratio.size_value = 0.3f;
  ipc::TextWatermark hi = text_mark("Hi");
  hi.color = "white";
  hi.font_size = 32;
  hi.anchor = "bm";
  hi.offset_y = 40;
  EXPECT_EQ(description_of({{hi, ratio}}),
            "movie=filename='file\\:/"
            "wm.webp':f=webp_pipe:format_opts=protocol_whitelist=file[wm_overlay_1];[wm_overlay_1]scale=576:-1[wm_"
            "overlay_scaled_1];"
            "[in][wm_overlay_scaled_1]overlay=x=10:y=10[wm_img_0];[wm_img_0]drawtext=expansion=none:text='Hi':"
            "fontsize=32:fontcolor=white@1:x=(w-text_w)/2+0:y=h-text_h-40[wm_txt_1];[wm_txt_1]null[out];");
}

// A blank font path (absent, empty or white space) draws with the packaged Chinese face,
// so Chinese text never falls to FFmpeg's fontconfig default and its boxes.
TEST(VideoWatermarkFilter, BlankFontPathsUseTheFallbackFace) {
  for (std::optional<std::string> font :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"  "}}) {
    ipc::TextWatermark t = text_mark("中文");
    t.font_path = font;
    // The face's path holds a colon, so the match also shows that it is escaped like the user's
    // own values; a bare colon would end the fontfile option early.
    auto described = video_watermark_filter_spec({with_text(t)}, 320, 240, "/res/fonts/Noto Sans:SC.otf");
    ASSERT_TRUE(described.ok()) << described.error();
    EXPECT_NE(described->find("drawtext=fontfile='/res/fonts/Noto Sans\\:SC.otf':"), std::string::npos) << *described;
  }
  // A path with real content wins over the fallback, and the spaces around it are trimmed.
  ipc::TextWatermark own = text_mark("x");
  own.font_path = " /mine.ttf ";
  auto described = video_watermark_filter_spec({with_text(own)}, 320, 240, "/res/sc.otf");
  ASSERT_TRUE(described.ok());
  EXPECT_NE(described->find("fontfile='/mine.ttf':"), std::string::npos) << *described;
  EXPECT_EQ(described->find("/res/sc.otf"), std::string::npos);
}

TEST(VideoWatermarkFilter, EdgeCases) {
  // No configs, or a config with neither part, still gives a usable graph: null passes frames
  // through unchanged. An empty text is different: it is an error, not a part to skip.
  EXPECT_EQ(description_of({}), "null");
  EXPECT_EQ(description_of({ipc::WatermarkConfig{}}), "null");
  EXPECT_EQ(description_of({with_text(text_mark(""))}), "error: Text watermark content is empty");

  // Two image parts share the counter.
  const std::string two = description_of({with_image(image_mark("/a.png")), with_image(image_mark("/b.png"))});
  // The second overlay reads the first one's result, [wm_img_0], and its own mark is number 2.
  // Numbering that restarted for each config would give two links the same label.
  EXPECT_NE(two.find("[wm_img_0][wm_overlay_2]overlay=x=10:y=10[wm_img_1];"), std::string::npos) << two;

  // Each case starts from a fresh image_mark, applies its edit and looks for one piece of the
  // description that must be there, one that must not, or both.
  struct StepCase {
    const char* name;
    void (*edit)(ipc::ImageWatermark&);
    std::uint32_t width;
    const char* present;  // "" when nothing is expected
    const char* absent;
  };
  const StepCase cases[] = {
      {"opacity 1: no alpha steps", [](ipc::ImageWatermark& i) { i.opacity = 1; }, 1920, "", "colorchannelmixer"},
      {"negative opacity unchanged", [](ipc::ImageWatermark& i) { i.opacity = -0.5f; }, 1920,
       "colorchannelmixer=aa=-0.5", ""},
      {"tiny rotation", [](ipc::ImageWatermark& i) { i.rotation = 0.00000005f; }, 1920, "", "rotate"},
      {"rotation -30", [](ipc::ImageWatermark& i) { i.rotation = -30; }, 1920,
       "rotate=-30.000000*PI/180:ow=rotw(-30.000000*PI/180):oh=roth(-30.000000*PI/180):c=none", ""},
      {"ratio as a percentage",
       [](ipc::ImageWatermark& i) {
         // A value of 50 is read as a percentage, 1280 * 50 / 100 = 640, while the 0.3 in the test
         // above was read as a fraction.
         i.size_mode = "video_width_ratio";
         i.size_value = 50;
       },
       1280, "scale=640:-1", ""},
      {"tiny ratio",
       [](ipc::ImageWatermark& i) {
         // 1280 * 0.0001 is 0.128, which is raised to 1. A width of 0 would tell FFmpeg's scale
         // filter to keep the input width, so a tiny mark would come out at full size.
         i.size_mode = "video_width_ratio";
         i.size_value = 0.0001f;
       },
       1280, "scale=1:-1", ""},
      {"scale mode at 1 wins over scale",
       [](ipc::ImageWatermark& i) {
         // Once a mode has a value, it alone decides the size: a factor of 1 needs no step, and
         // the scale of 2 is ignored.
         i.size_mode = "scale";
         i.size_value = 1;
         i.scale = 2;
       },
       1920, "", "scale="},
      {"unknown mode: no size step",
       [](ipc::ImageWatermark& i) {
         // Mode names are matched by case, so "Scale" is unknown. It still keeps the scale field
         // from being used, because a mode and a value are both present.
         i.size_mode = "Scale";
         i.size_value = 2;
         i.scale = 2;
       },
       1920, "", "scale="},
      {"mode without value: scale decides",
       [](ipc::ImageWatermark& i) {
         // Without size_value the mode is passed over and the scale field applies, giving iw*2.
         i.size_mode = "scale";
         i.scale = 2;
       },
       1920, "scale=iw*2:-1", ""},
      {"scale 0", [](ipc::ImageWatermark& i) { i.scale = 0; }, 1920, "scale=iw*0:-1", ""},
      {"percent offsets",
       [](ipc::ImageWatermark& i) {
         // The unit is matched whatever its case, unlike the size mode. The offset is a share of
         // the frame's width: 2.5 percent of 1920 is 48.
         i.offset_unit = "PERCENT";
         i.offset_x = 2.5f;
       },
       1920, "overlay=x=48:", ""},
      {"negative offset",
       [](ipc::ImageWatermark& i) {
         // The sign is written as it is, so the expression subtracts minus five and the mark ends
         // 5 pixels past the right edge.
         i.anchor = "br";
         i.offset_x = -5;
       },
       1920, "x=main_w-overlay_w--5", ""},
      {"no anchor: expressions as given",
       [](ipc::ImageWatermark& i) {
         // With no anchor, the x and y strings themselves become the overlay's position.
         i.anchor.reset();
         i.x = "(W-w)/2";
         i.y = "(H-h)/2";
       },
       1920, "overlay=x=(W-w)/2:y=(H-h)/2[", ""},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::ImageWatermark image = image_mark("/wm.jpg");
    c.edit(image);
    const std::string described = description_of({with_image(image)}, c.width, 720);
    // An empty string is found at position 0 of every description, so it would make this check
    // pass for nothing and the next one fail; both are skipped when empty.
    if (*c.present) {
      EXPECT_NE(described.find(c.present), std::string::npos) << described;
    }
    if (*c.absent) {
      EXPECT_EQ(described.find(c.absent), std::string::npos) << described;
    }
  }

  struct ColourCase {
    const char* colour;
    const char* written;  // empty: refused
  };
  // Six hex digits are rewritten with 0x, eight are passed on with their #, and spaces around a
  // name are trimmed. "red:x=0" is refused because its colon would start another drawtext option.
  // The error repeats the colour as typed.
  for (const ColourCase& c :
       {ColourCase{"#ff8800", "fontcolor=0xff8800@1:"}, ColourCase{"#ff8800aa", "fontcolor=#ff8800aa@1:"},
        ColourCase{" red ", "fontcolor=red@1:"}, ColourCase{"0x00FF00", "fontcolor=0x00FF00@1:"},
        ColourCase{"red:x=0", ""}, ColourCase{"#12", ""}, ColourCase{"#zzzzzz", ""}}) {
    SCOPED_TRACE(c.colour);
    ipc::TextWatermark t = text_mark("A");
    t.color = c.colour;
    const std::string described = description_of({with_text(t)});
    if (*c.written) EXPECT_NE(described.find(c.written), std::string::npos) << described;
    else EXPECT_EQ(described, std::string("error: Invalid watermark color: ") + c.colour);
  }

  ipc::TextWatermark no_font = text_mark("A");
  no_font.font_path = "";
  // A text's opacity of 3 is limited to 1, whereas the image case above writes its -0.5 unchanged.
  no_font.opacity = 3;
  const std::string plain = description_of({with_text(no_font)});
  EXPECT_EQ(plain.find("fontfile"), std::string::npos) << plain;
  EXPECT_NE(plain.find("@1:"), std::string::npos) << "the text's opacity is clamped: " << plain;
}

// The graph FFmpeg builds from a description: its filters' names, and each drawtext's
// text as the filter holds it.
struct BuiltGraph {
  // A multiset counts repeats, so a second overlay or movie would be noticed, while the order in
  // which FFmpeg lists the filters does not matter.
  std::multiset<std::string> filters;
  std::vector<std::string> texts;
  std::vector<std::string> movie_files;
};

Result<BuiltGraph> build(const std::string& description) {
  NOLU_ASSIGN_OR_RETURN(auto graph,
                        build_video_filter_graph(320, 240, AV_PIX_FMT_YUV420P, {1, 25}, {25, 1}, description));
  BuiltGraph built;
  for (unsigned i = 0; i < graph->nb_filters; ++i) {
    AVFilterContext* f = graph->filters[i];
    // Which conversions are added depends on the pixel formats the steps agree on, so counting
    // them would make the expected set vary with more than the description.
    if (std::string_view(f->name).starts_with("auto_")) continue;  // conversions FFmpeg inserts itself
    built.filters.insert(f->filter->name);
    auto option = [f](const char* name) {
      std::uint8_t* value = nullptr;
      std::string text;
      // AV_OPT_SEARCH_CHILDREN is needed because text and filename belong to the filter's private
      // options, not to the context itself. The string returned is the caller's to free, and
      // av_free accepts the null left by a failed lookup, which gives an empty text here.
      if (av_opt_get(f, name, AV_OPT_SEARCH_CHILDREN, &value) >= 0 && value) text = reinterpret_cast<char*>(value);
      av_free(value);
      return text;
    };
    if (std::string(f->filter->name) == "drawtext") built.texts.push_back(option("text"));
    if (std::string(f->filter->name) == "movie") built.movie_files.push_back(option("filename"));
  }
  return built;
}

// Whatever the user types reaches drawtext and movie as typed, and never adds a filter.
TEST(VideoWatermarkFilter, HostileValuesStayInsideTheirOption) {
  nolu::testing::TempDir dir;
  // The mark's own name carries a quote, brackets, a semicolon, a comma and a colon, so movie's
  // filename is put to the same trial as the text.
  const fs::path mark = dir / "it's [a];b,c:d.png";
  fs::copy_file(
      nolu::testing::media_fixture("wm_mark.png", {"-f", "lavfi", "-i", "color=red:size=16x16", "-frames:v", "1"}),
      mark);
  // In turn these try quotes and separators, drawtext's % expansions with backslashes, labels that
  // would close the graph and add a second movie, and an extra drawtext option.
  const std::string hostile_texts[] = {
      "It's 10:30, [ok]; 100%",
      "%{pts}%{localtime} \\ \\\\ '' \"",
      "a'[out];movie=/etc/passwd[x];[in][x]overlay[out2];",
      "end:fontcolor=red:x=0",
  };
  for (const std::string& content : hostile_texts) {
    SCOPED_TRACE(content);
    ipc::TextWatermark t = text_mark(content);
    ipc::ImageWatermark i = image_mark(mark.string());
    // Half opacity brings in the format and colorchannelmixer steps that the expected set of
    // filters lists.
    i.opacity = 0.5f;
    auto description = video_watermark_filter_spec({{t, i}}, 320, 240);
    ASSERT_TRUE(description.ok()) << description.error();
    auto built = build(*description);
    ASSERT_TRUE(built.ok()) << built.error() << "\n" << *description;
    EXPECT_EQ(built->filters, (std::multiset<std::string>{"buffer", "buffersink", "movie", "format",
                                                          "colorchannelmixer", "overlay", "drawtext", "null"}))
        << *description;
    // The value is read back after FFmpeg has undone the escaping, so equality shows that the
    // round trip loses and adds nothing.
    EXPECT_EQ(built->texts, std::vector<std::string>{content});
    EXPECT_EQ(built->movie_files, std::vector<std::string>{"file:" + mark.string()});
  }

  // A position is an expression, so a bad one is refused rather than escaped. "t*100" and
  // "random(1)" would be valid to FFmpeg but are refused too: time and functions are not accepted
  // in a position.
  for (const char* position : {"0[out];movie=/etc/passwd", "movie=x", "0:fontsize=99", "'0'", "t*100", "random(1)"}) {
    SCOPED_TRACE(position);
    ipc::TextWatermark t = text_mark("A");
    t.anchor.reset();
    t.x = position;
    t.y = "0";
    auto description = video_watermark_filter_spec({with_text(t)}, 320, 240);
    ASSERT_FALSE(description.ok()) << *description;
    EXPECT_EQ(description.error(), std::string("Invalid watermark position: ") + position);
  }
  // Arithmetic on the frame's and the text's sizes is accepted, spaces and brackets included, and
  // FFmpeg must then be able to build it.
  ipc::TextWatermark spaced = text_mark("A");
  spaced.anchor.reset();
  spaced.x = "(W - tw) / 2";
  spaced.y = "H-th-10";
  auto allowed = video_watermark_filter_spec({with_text(spaced)}, 320, 240);
  ASSERT_TRUE(allowed.ok()) << allowed.error();
  EXPECT_TRUE(build(*allowed).ok()) << *allowed;
}

// The mark is opened as every user file is before movie sees it: movie is then told the
// demuxer found and protocol_whitelist=file. A playlist named like a picture and a FIFO
// are refused at once, with the path in the error.
TEST(VideoWatermarkFilter, TheMarkIsCheckedAsAUserFileAndMovieIsToldItsDemuxer) {
  nolu::testing::TempDir dir;
  const fs::path mark =
      nolu::testing::media_fixture("wm_mark.png", {"-f", "lavfi", "-i", "color=red:size=16x16", "-frames:v", "1"});
  // No check is passed here, so the default one opens the real file and names its demuxer.
  auto real = video_watermark_filter_spec({with_image(image_mark(mark.string()))}, 320, 240, "");
  ASSERT_TRUE(real.ok()) << real.error();
  // The fixture's folder differs between machines, so the expected path goes through the same
  // quoting function instead of being spelled out.
  EXPECT_NE(real->find("movie=filename=" + quote_filter_value("file:" + mark.string()) +
                       ":f=png_pipe:format_opts=protocol_whitelist=file[wm_overlay_1];"),
            std::string::npos)
      << *real;
  ASSERT_TRUE(build(*real).ok()) << *real;
  // A picture only image2 reads (TGA): read as that one file, never as a sequence pattern.
  const fs::path tga = nolu::testing::media_fixture(
      "wm_mark%d.tga", {"-f", "lavfi", "-i", "color=blue:size=16x16", "-frames:v", "1", "-update", "1"});
  auto by_image2 = video_watermark_filter_spec({with_image(image_mark(tga.string()))}, 320, 240, "");
  ASSERT_TRUE(by_image2.ok()) << by_image2.error();
  // The name holds "%d", which image2 would by default take for a numbered sequence;
  // pattern_type=none makes it a plain name. The colon between the two format options is escaped,
  // or it would end format_opts and start another movie option.
  EXPECT_NE(by_image2->find(":f=image2:format_opts='protocol_whitelist=file\\:pattern_type=none'[wm_overlay_1];"),
            std::string::npos)
      << *by_image2;
  auto built_tga = build(*by_image2);
  ASSERT_TRUE(built_tga.ok()) << built_tga.error() << "\n" << *by_image2;
  EXPECT_EQ(built_tga->movie_files, std::vector<std::string>{"file:" + tga.string()});

  // The playlist points at a clip that really plays, so its refusal cannot be put down to a broken
  // target.
  const fs::path clip = nolu::testing::media_fixture(
      "wm_playlist_target.ts", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=5:duration=1", "-c:v", "mpeg2video"});
  const fs::path playlist = dir / "logo.png";
  std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" << clip.string() << "\n#EXT-X-ENDLIST\n";
  const fs::path fifo = dir / "fifo.png";
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would wait
  // without end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& hostile : {playlist, fifo, dir / "missing.png", dir.path()}) {
    SCOPED_TRACE(hostile.string());
    const auto started = std::chrono::steady_clock::now();
    auto described = video_watermark_filter_spec({with_image(image_mark(hostile.string()))}, 320, 240, "");
    ASSERT_FALSE(described.ok()) << *described;
    // rfind with position 0 tests that the error starts with this text; what follows it differs
    // between the four paths.
    EXPECT_EQ(described.error().rfind("Cannot read the watermark image " + hostile.string() + ": ", 0), 0u)
        << described.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

// A text and an image watermark drawn by the conversion itself.
TEST(VideoWatermarkFilter, ConvertVideoDrawsTheUsersWatermark) {
  nolu::testing::TempDir dir;
  const fs::path input = nolu::testing::media_fixture(
      "wm_clip_1s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=44100:duration=1", "-shortest", "-c:v", "libx264", "-pix_fmt",
                         "yuv420p", "-c:a", "aac"});
  const fs::path mark =
      nolu::testing::media_fixture("wm_mark.png", {"-f", "lavfi", "-i", "color=red:size=16x16", "-frames:v", "1"});
  VideoConversionRequest r;
  r.input_path = input.string();
  r.output_path = (dir / "out.mp4").string();
  r.format = "mp4";
  r.use_ultra_fast_speed = true;
  ipc::ImageWatermark image = image_mark(mark.string());
  image.opacity = 0.7f;
  image.anchor = "br";
  // Both parts in one job: the image blended at 0.7 in the corner and a centred text that mixes
  // Chinese, an apostrophe and a colon.
  r.watermark = ipc::WatermarkConfig{text_mark("Nolu 水印 It's 10:30"), image};
  testing::EventLog log;
  auto details = convert_video(r, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(log.events.back().type, "complete");
  EXPECT_TRUE(fs::exists(dir / "out.mp4"));
}

}  // namespace
}  // namespace nolu::transcode

namespace nolu::transcode {
namespace {

// Runs `job` on a thread. A reader stuck in open(2) on one of `fifos` (no interrupt wakes
// it) is let go by opening the FIFO for writing, and the run reports that it hung.
template <class Job>
auto run_released(Job job, const std::vector<fs::path>& fifos, bool& hung) {
  auto running = std::async(std::launch::async, std::move(job));
  hung = false;
  // The wait repeats in rounds of 20 seconds because a freed reader may go on to open the FIFO
  // again; each round lets it go once more until the job ends.
  while (running.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    hung = true;
    for (const fs::path& fifo : fifos) {
      // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader is waiting, so
      // this thread cannot get stuck as well. Closing straight away gives the freed reader an end
      // of file.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  return running.get();
}

VideoConversionRequest watermarked_clip(const fs::path& dir, ipc::WatermarkConfig watermark) {
  VideoConversionRequest r;
  r.input_path =
      nolu::testing::media_fixture("wm_fifo_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10:duration=1",
                                                        "-c:v", "libx264", "-pix_fmt", "yuv420p"})
          .string();
  // The output name is fixed, so a second job in the same folder has to set its own, as the last
  // test does.
  r.output_path = (dir / "out.mp4").string();
  r.format = "mp4";
  r.use_ultra_fast_speed = true;
  r.watermark = std::move(watermark);
  return r;
}

TEST(VideoWatermarkInputs, AFifoAsTheTextFontFailsTheJobInsteadOfHoldingIt) {
  nolu::testing::TempDir dir;
  const fs::path fifo = dir / "font.ttf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ipc::TextWatermark text = text_mark("Nolu");
  text.font_path = fifo.string();
  const VideoConversionRequest r = watermarked_clip(dir.path(), with_text(text));
  bool hung = false;
  // The lambda may hold references to this test's locals because run_released does not return
  // before the job has ended.
  auto details = run_released([&] { return convert_video(r, testing::EventLog{}.sink()); }, {fifo}, hung);
  EXPECT_FALSE(hung) << "the job waited in the font's open";
  ASSERT_FALSE(details.ok());
  EXPECT_NE(details.error().text().find("Cannot read the watermark font " + fifo.string() + ": Not a regular file"),
            std::string::npos)
      << details.error().text();
  EXPECT_FALSE(fs::exists(dir / "out.mp4"));
}

// A FIFO renamed over the mark picture after its check: the graph reads the checked file.
TEST(VideoWatermarkInputs, AFifoRenamedOverTheMarkAfterItsCheckIsNeverOpened) {
  nolu::testing::TempDir dir;
  const fs::path mark = dir / "logo.png";
  fs::copy_file(
      nolu::testing::media_fixture("wm_mark.png", {"-f", "lavfi", "-i", "color=red:size=16x16", "-frames:v", "1"}),
      mark);
  const fs::path fifo = dir / "swap.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const VideoConversionRequest r = watermarked_clip(dir.path(), with_image(image_mark(mark.string())));
  // Runs the real check on the path it is handed, then puts the FIFO at the mark's own path, so
  // the swap falls between the check and the building of the graph. It works for one call: the
  // FIFO is gone from its old name afterwards, and a second fs::rename would throw.
  const auto swapping_check = [&](const std::string& readable) {
    auto checked = check_watermark_image(readable);
    fs::rename(fifo, mark);
    return checked;
  };
  bool hung = false;
  auto details = run_released(
      [&] {
        // This builder takes the place of the default one so that swapping_check can be passed in.
        // It asks for no picture memory and returns an empty holding.
        return convert_video(r, testing::EventLog{}.sink(),
                             [&](const ipc::WatermarkConfig& configuration, std::uint32_t w, std::uint32_t h,
                                 const media::PictureMemory&) -> Result<WatermarkFilter> {
                               NOLU_ASSIGN_OR_RETURN(auto description, video_watermark_filter_spec(
                                                                           {configuration}, w, h, "", swapping_check));
                               return WatermarkFilter{std::move(description), {}};
                             });
      },
      {mark}, hung);
  EXPECT_FALSE(hung) << "the mark's FIFO was opened";
  ASSERT_TRUE(details.ok()) << details.error().text();
  // Without this, the test could pass because the check, and with it the swap, never ran.
  EXPECT_TRUE(fs::is_fifo(mark)) << "the swap happened";
}

fs::path red_mark() {
  return nolu::testing::media_fixture("wm_mark.png", {"-f", "lavfi", "-i", "color=red:size=16x16", "-frames:v", "1"});
}

// A mark is held by `movie` and the steps that lay it for the whole job: its decoder's
// pictures and, at the size it is laid, each step's picture and overlay's copy.
TEST(VideoWatermarkMemory, TheMarkIsPricedAtTheSizeItIsLaid) {
  const WatermarkImage mark{"png_pipe", 16, 16, 1024};
  ipc::ImageWatermark plain = image_mark("/m.png");
  ipc::ImageWatermark half_width = plain;  // 160x160 on 320-wide frames, by one scale step
  half_width.size_mode = "video_width_ratio";
  half_width.size_value = 0.5f;
  ipc::ImageWatermark faded_and_turned = plain;  // format, mixer and rotate steps; a 90° turn keeps the box
  faded_and_turned.opacity = 0.5f;
  faded_and_turned.rotation = 90.0f;
  struct Case {
    const char* name;
    ipc::ImageWatermark image;
    std::uint64_t bytes;
  };
  // With 4 bytes a pixel, a 16x16 picture is 1024 bytes. As it is: the decoder's 1024 and
  // overlay's copy, 2048. At half of 320: 1024 plus two 160x160 pictures of 102400, 205824. Faded
  // and turned: 1024 plus three steps and overlay's copy, 5120.
  for (const Case& c :
       {Case{"as it is", plain, 1024 + 16 * 16 * 4}, Case{"a share of the width", half_width, 1024 + 160 * 160 * 4 * 2},
        Case{"faded and turned", faded_and_turned, 1024 + 16 * 16 * 4 * 4}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(watermark_mark_bytes(c.image, mark, 320), c.bytes);
  }
}

// The mark's check asks for what its stream probe decodes and gives it back, then the mark
// is asked for and held with the description; a refused mark fails it in the memory's words.
TEST(VideoWatermarkMemory, TheMarkIsAskedForAfterItsCheckAndHeldWithTheFilter) {
  const ipc::WatermarkConfig configuration = with_image(image_mark(red_mark().string()));
  nolu::testing::RecordingPictureMemory recorder;
  {
    auto filter = video_watermark_filter(configuration, 320, 240, recorder.memory());
    ASSERT_TRUE(filter.ok()) << filter.error();
    EXPECT_NE(filter->description.find("movie=filename="), std::string::npos);
    const auto asks = recorder.asks();
    // The first ask is the stream probe's and the second the mark's, so the order matters to the
    // indexes used below.
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[1].width, 16u);
    EXPECT_EQ(asks[1].bytes, watermark_mark_bytes(*configuration.image, *inspect_watermark_image(red_mark(), {}), 320));
    // Two asks but never more than one held at a time: the probe's share is given back before the
    // mark's is asked for.
    EXPECT_EQ(recorder.most_held(), 1);
    EXPECT_EQ(recorder.held(), 1) << "the mark stays held with the filter";
  }
  EXPECT_EQ(recorder.held(), 0);

  // A limit of exactly what the probe asked for lets the check through and turns down the larger
  // ask for the mark, so the failure comes from the second step.
  nolu::testing::RecordingPictureMemory probe_only(recorder.asks()[0].bytes);
  auto refused = video_watermark_filter(configuration, 320, 240, probe_only.memory());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "image too large: 16x16");
  EXPECT_EQ(probe_only.held(), 0);
}

// The job holds its mark's memory while it runs and gives it back when it ends; a mark the
// memory refuses fails the job's video set-up.
TEST(VideoWatermarkMemory, AVideoJobHoldsItsMarkWhileItRuns) {
  nolu::testing::TempDir dir;
  const VideoConversionRequest r = watermarked_clip(dir.path(), with_image(image_mark(red_mark().string())));
  nolu::testing::RecordingPictureMemory recorder;
  std::optional<int> held_while_running;
  job::JobEvents events;
  events.emit = [&](std::string_view type, std::optional<double>, std::optional<std::string>,
                    std::optional<std::string>) {
    // Just the first progress event is sampled. If none arrives, the optional stays empty and the
    // comparison with 1 fails.
    if (type == "progress" && !held_while_running) held_while_running = recorder.held();
  };
  auto details = convert_video(r, events, {}, recorder.memory());
  ASSERT_TRUE(details.ok()) << details.error().text();
  EXPECT_EQ(held_while_running, 1);
  EXPECT_EQ(recorder.held(), 0);

  // A limit of one byte turns down even the first ask, so the job fails while its video is being
  // set up.
  nolu::testing::RecordingPictureMemory refusing(1);
  VideoConversionRequest again = r;
  again.output_path = (dir / "again.mp4").string();
  auto refused = convert_video(again, testing::EventLog{}.sink(), {}, refusing.memory());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("image too large: 16x16"), std::string::npos) << refused.error().text();
  EXPECT_EQ(refusing.held(), 0);
}

}  // namespace
}  // namespace nolu::transcode
