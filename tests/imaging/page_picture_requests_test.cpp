// The compressor's and converter's own picture requests (page_picture_requests.json, which
// the page's tests check against its builders) through their jobs, read back with ffprobe and
// set beside ffmpeg and cjpeg at the same settings:
// - a compression never hands back a bigger file: where only the encoding was asked and the
//   encode came out no smaller, the source stands in, without its metadata (a camera photo at
//   quality 100 keeps its own pixels and loses its EXIF);
// - a photo that EXIF turns to portrait animates portrait;
// - a still conversion keeps the source's own size up to the format's limit (a panorama is
//   not cut down to 4096 px);
// - a run-length coded BMP reads as ffmpeg reads it;
// - an animated WebP is refused by the still jobs, by name, and keeps all 30 frames in a GIF.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "imaging/animated_jobs.h"
#include "imaging/compress_image.h"
#include "imaging/convert_image.h"
#include "imaging/decode.h"
#include "imaging/image_fixtures.h"
#include "ipc/json.h"
#include "ipc/task_records.h"
#include "media/picture/exif_block.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

using namespace testing;

ipc::Json recorded_picture_requests() {
  std::ifstream in(fs::path(__FILE__).parent_path() / "page_picture_requests.json");
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = ipc::parse_json_text(text.str());
  EXPECT_TRUE(parsed.ok()) << "page_picture_requests.json does not read";
  return parsed.ok() ? *parsed : ipc::Json::object();
}

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A BMP of 8-bit run-length coded rows (BI_RLE8), as scanners and old paint programs write
// them: each row two runs of its own colours, with an end-of-line after each and an
// end-of-bitmap after the last.
fs::path write_rle8_bmp(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  std::string pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t half = width / 2;
    pixels += {static_cast<char>(half), static_cast<char>(1 + y % 3)};
    pixels += {static_cast<char>(width - half), static_cast<char>(4 + y % 2)};
    pixels += {0, 0};
  }
  pixels += {0, 1};
  std::string palette;
  const std::uint8_t colours[6][3] = {{0, 0, 0},     {200, 30, 30},  {30, 200, 30},
                                      {30, 30, 200}, {240, 240, 20}, {20, 240, 240}};
  for (int i = 0; i < 256; ++i) {
    const auto* c = colours[i < 6 ? i : 0];
    palette += {static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0]), 0};
  }
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size());
  std::string file = "BM";
  put32(file, offset + static_cast<std::uint32_t>(pixels.size()));
  put32(file, 0);
  put32(file, offset);
  put32(file, 40);
  put32(file, width);
  put32(file, height);
  put16(file, 1);
  put16(file, 8);
  put32(file, 1);  // BI_RLE8
  put32(file, static_cast<std::uint32_t>(pixels.size()));
  put32(file, 2835);
  put32(file, 2835);
  put32(file, 256);
  put32(file, 0);
  file += palette + pixels;
  std::ofstream(path, std::ios::binary) << file;
  return path;
}

fs::path make_source(const ipc::Json& source, const fs::path& folder) {
  const std::string name = source["name"].get<std::string>();
  if (source.contains("rle8"))
    return write_rle8_bmp(folder / name, source["rle8"]["width"].get<std::uint32_t>(),
                          source["rle8"]["height"].get<std::uint32_t>());
  const fs::path made =
      nolu::testing::media_fixture("page_picture_" + name, source["ffmpeg"].get<std::vector<std::string>>());
  if (!source.contains("exiftool")) return made;
  // Tagged on a copy of this test's own: the shared fixture is read by tests running at once.
  const fs::path tagged = folder / name;
  fs::copy_file(made, tagged, fs::copy_options::overwrite_existing);
  std::vector<std::string> command = {"exiftool", "-q", "-n", "-overwrite_original"};
  for (const auto& arg : source["exiftool"]) command.push_back(arg.get<std::string>());
  command.push_back(tagged.string());
  auto ran = process::run(command);
  EXPECT_TRUE(ran.ok() && ran->exit_code == 0) << "exiftool could not tag " << tagged;
  return tagged;
}

bool run_tool(const std::vector<std::string>& command) {
  auto ran = process::run(command);
  return ran.ok() && ran->exit_code == 0;
}

// The reference tool's file at the request's settings: cjpeg for JPEG (on djpeg's pixels),
// ffmpeg for the rest.
fs::path reference_encode(const fs::path& input, const fs::path& folder, const std::string& format,
                          std::uint32_t quality) {
  const fs::path out = folder / ("reference_" + input.stem().string() + "." + format);
  if (format == "jpg") {
    const fs::path pixels = folder / (input.stem().string() + ".ppm");
    EXPECT_TRUE(run_tool({"djpeg", "-outfile", pixels.string(), input.string()}));
    EXPECT_TRUE(run_tool(
        {"cjpeg", "-quality", std::to_string(quality), "-optimize", "-outfile", out.string(), pixels.string()}));
    return out;
  }
  EXPECT_TRUE(run_tool({"ffmpeg", "-v", "error", "-y", "-i", input.string(), out.string()}));
  return out;
}

// The frames of the first video stream, as ffprobe counts its packets.
long count_packets(const fs::path& path) {
  auto counted = process::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                               "stream=nb_read_packets", "-of", "csv=p=0", path.string()});
  return counted.ok() ? std::atol(counted->out.c_str()) : -1;
}

TEST(PagePictureRequests, AsTheSourceIsAndNeverBigger) {
  const ipc::Json recorded = recorded_picture_requests();
  ASSERT_TRUE(recorded.contains("cases"));
  nolu::testing::TempDir dir;
  int n = 0;
  for (const auto& c : recorded["cases"]) {
    const std::string name = c["source"].get<std::string>();
    SCOPED_TRACE(c["page"].get<std::string>() + ": " + name + " " + c["request"]["args"].dump());
    fs::path input;
    for (const auto& source : recorded["sources"])
      if (source["name"] == name) input = make_source(source, dir.path());
    ASSERT_FALSE(input.empty());

    // The page's request with this test's files in place of the page's paths.
    ipc::Json request = c["request"];
    const fs::path page_output = request["args"]["output_path"].get<std::string>();
    const fs::path output = dir / ("out" + std::to_string(n++) + "_" + page_output.filename().string());
    request["args"]["input_path"] = input.string();
    request["args"]["output_path"] = output.string();
    auto read = ipc::parse_media_task_request(request.dump());
    ASSERT_TRUE(read.ok()) << read.error();
    EventLog events;
    job::JobResult<ipc::MediaDetails> done = err("no job for the request");
    if (auto* compress = std::get_if<ipc::ImageCompressionArgs>(&read->args)) {
      const std::string format = compress->format.value_or("");
      done = format == "gif" || format == "apng" ? compress_animated_image(*compress, events.sink(), {})
                                                 : compress_image(*compress, events.sink());
    } else if (auto* animated = std::get_if<ipc::GifConversionArgs>(&read->args)) {
      done = animated->format == "gif" ? animated_gif_pipeline(*animated, events.sink(), {})
                                       : animated_apng_pipeline(*animated, events.sink(), {});
    } else {
      done = convert_image(std::get<ipc::ImageConversionParams>(read->args), events.sink());
    }
    const ipc::Json& expect = c["expect"];
    if (expect.value("outcome", "") == "refused") {
      // An animation a still job cannot keep whole: refused by name, nothing written.
      ASSERT_FALSE(done.ok()) << done->path;
      EXPECT_TRUE(done.error().text().starts_with("源图片是 30 帧的动画")) << done.error();
      EXPECT_FALSE(fs::exists(output));
      continue;
    }
    ASSERT_TRUE(done.ok()) << done.error();
    const auto probed = ffprobe(done->path);
    ASSERT_TRUE(probed) << done->path;
    if (expect.contains("frames")) {
      EXPECT_EQ(count_packets(done->path), expect["frames"].get<long>());
    }
    if (expect.contains("width")) {
      EXPECT_EQ(probed->width, expect["width"].get<std::uint32_t>());
      EXPECT_EQ(probed->height, expect["height"].get<std::uint32_t>());
    }
    if (name.starts_with("rle8")) {
      // The same pixels as ffmpeg's own BMP decoder gives.
      const fs::path reference = dir / "rle8_by_ffmpeg.png";
      ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-y", "-i", input.string(), reference.string()}));
      EXPECT_GT(
          psnr(decode_file_by_extension(done->path).value(), decode_file_by_extension(reference.string()).value()),
          60.0);
    }
    if (expect.value("outcome", "") != "not_larger") continue;
    const auto in = fs::file_size(input), out = fs::file_size(done->path);
    EXPECT_LE(out, in) << "the compressed picture is larger than its source";
    if (expect.value("no_exif", false)) {
      EXPECT_EQ(media::exif_block_of_file(done->path), std::nullopt);
    }
    // The source stands in only where the reference tool's own encode is no smaller either.
    const std::string format = request["args"]["format"].get<std::string>();
    const fs::path reference =
        reference_encode(input, dir.path(), format, request["args"]["quality"].get<std::uint32_t>());
    if (out * 20 >= in * 19) {
      EXPECT_GE(fs::file_size(reference) * 20, in * 19) << "the reference tool makes it smaller";
    }
  }
}

}  // namespace
}  // namespace nolu::imaging
