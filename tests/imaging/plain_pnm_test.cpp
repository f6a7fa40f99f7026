// The plain PNM maps, their samples written as text (P1 to P3), are read as the picture
// their binary forms (P4 to P6) hold, in every picture job: the conversions to PNG, JPEG,
// WebP and GIF, the compression and the GIF conversion.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/animated_jobs.h"
#include "imaging/compress_image.h"
#include "imaging/convert_image.h"
#include "imaging/decode.h"
#include "imaging/image_fixtures.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

using namespace testing;

// Builds one small test picture in five sample layouts, each as a text map and as its binary twin,
// and requires both to decode to the same pixels. pnm_pair writes the two byte strings in a single
// pass from the same values, so any difference found later comes from reading them, not from the
// data. The first test decodes the strings in memory. The second writes them to files, sends both
// through every entry of pnm_jobs and compares the decoded outputs. The width must stay a multiple
// of 8, because the bitmap packing writes whole bytes and has no code for a row's leftover bits.
constexpr int kPnmWidth = 64, kPnmHeight = 48;

// Broad areas and gentle slopes: every job's output comes out smaller than the binary map.
int pnm_sample(int x, int y, int channel, int largest) {
  // The three slopes peak at 63 * 4 = 252, 47 * 5 = 235 and (3 + 3) * 30 = 180, so at this size
  // the modulo below changes nothing; it keeps samples in range if the picture grows.
  const int shades[3] = {x * 4, y * 5, (x / 16 + y / 12) * 30};
  // Multiplying before dividing keeps the precision: 252 becomes 252 * 65535 / 255 = 64764 for
  // 16-bit samples, and 252 * 15 / 255 = 14 for 15 levels.
  return shades[channel] % 256 * largest / 255;
}

// The same picture as text and as binary samples, of `channels` per pixel up to `largest`;
// a bitmap (`largest` 1) is black where its bit is set.
struct PnmPair {
  // Goes into the failure trace only; it has no part in the map's bytes.
  std::string name;
  std::string text, binary;
};

// A `largest` of 1 selects the bitmap form, which is expected with one channel. Above 255 each
// binary sample takes two bytes.
PnmPair pnm_pair(const std::string& name, int channels, int largest) {
  const bool bitmap = largest == 1;
  const char text_kind = bitmap ? '1' : channels == 1 ? '2' : '3';
  const std::string size = std::to_string(kPnmWidth) + " " + std::to_string(kPnmHeight) + "\n";
  // Bitmaps have no line for the largest value in their header, so a number here would be read as
  // samples.
  const std::string range = bitmap ? "" : std::to_string(largest) + "\n";
  // The text form also carries a comment line between the kind and the size, so the header reader
  // has to skip it. The binary kind is the text digit plus 3: '1' gives '4', '3' gives '6'.
  PnmPair pair{name, std::string("P") + text_kind + "\n# written as text\n" + size + range,
               std::string("P") + static_cast<char>(text_kind + 3) + "\n" + size + range};
  for (int y = 0; y < kPnmHeight; ++y) {
    std::uint8_t bits = 0;
    for (int x = 0; x < kPnmWidth; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The bitmap is black in its left 24 columns and in alternate bands of 6 rows: row 0 is
        // black throughout, row 6 only up to column 23.
        const int v = bitmap ? (x < 24 || (y / 6) % 2 == 0 ? 1 : 0) : pnm_sample(x, y, c, largest);
        // A space follows each sample except the last of a row, which ends the line. For colour
        // that is the third channel of the last pixel.
        pair.text += std::to_string(v) + (x + 1 < kPnmWidth || c + 1 < channels ? " " : "\n");
        if (bitmap) {
          // The leftmost pixel ends up in the highest bit. `bits` needs no reset between bytes,
          // since eight shifts push the previous byte out through the cast: row 6 packs as three
          // bytes of 0xFF, then five of 0x00.
          bits = static_cast<std::uint8_t>(bits << 1 | v);
          if (x % 8 == 7) pair.binary += static_cast<char>(bits);
        } else {
          // Two-byte samples go high byte first, as the format demands: 258 is written as 1, then
          // 2.
          if (largest > 255) pair.binary += static_cast<char>(v >> 8);
          pair.binary += static_cast<char>(v);
        }
      }
    }
  }
  return pair;
}

// Each entry takes a different path through the sample reader: packed bits, single bytes, three
// channels, two-byte samples, and a largest value that has to be scaled up to 255.
std::vector<PnmPair> pnm_pairs() {
  return {
      pnm_pair("bitmap", 1, 1),
      pnm_pair("grey map", 1, 255),
      pnm_pair("colour map", 3, 255),
      pnm_pair("16-bit grey map", 1, 65535),
      pnm_pair("colour map of 15 levels", 3, 15),
  };
}

fs::path pnm_file(const fs::path& path, const std::string& bytes) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a job opens the path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

using Job = std::function<job::JobResult<ipc::MediaDetails>(const fs::path& input, const fs::path& output)>;

job::JobResult<ipc::MediaDetails> pnm_conversion(const fs::path& input, const fs::path& output, const char* format) {
  ipc::ImageConversionParams params;
  params.input_path = input.string();
  params.output_path = output.string();
  params.format = format;
  // The temporary log lives until the whole return expression is done, so its sink is valid
  // throughout the call; the events are dropped.
  return convert_image(params, EventLog{}.sink());
}

// `extension` has to agree with the format `run` writes, because the test picks the decoder for
// the output by its file name.
struct PnmJob {
  std::string name, extension;
  Job run;
};

std::vector<PnmJob> pnm_jobs() {
  return {
      {"PNG conversion", ".png", [](auto& in, auto& out) { return pnm_conversion(in, out, "png"); }},
      {"JPEG conversion", ".jpg", [](auto& in, auto& out) { return pnm_conversion(in, out, "jpg"); }},
      {"WebP conversion", ".webp", [](auto& in, auto& out) { return pnm_conversion(in, out, "webp"); }},
      {"compression", ".png",
       [](auto& in, auto& out) {
         ipc::ImageCompressionArgs args;
         args.input_path = in.string();
         args.output_path = out.string();
         args.format = "png";
         args.quality = 60;
         return compress_image(args, EventLog{}.sink());
       }},
      {"GIF conversion", ".gif",
       [](auto& in, auto& out) {
         ipc::ImageConversionParams params;
         params.input_path = in.string();
         params.output_path = out.string();
         params.format = "gif";
         return convert_image_as_animation(params, EventLog{}.sink());
       }},
      {"conversion to an animation", ".gif",
       [](auto& in, auto& out) {
         ipc::GifConversionArgs args;
         args.input_path = in.string();
         args.output_path = out.string();
         args.format = "gif";
         return animated_gif_pipeline(args, EventLog{}.sink());
       }},
  };
}

// The format is passed outright, as there is no file name to tell it. The span only borrows the
// string, which must outlive the call.
Result<Picture> decode_pnm_bytes(const std::string& bytes) {
  return decode_picture(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), ImageFormat::Pnm);
}

TEST(PlainPnm, EachPlainMapIsThePictureOfItsBinaryForm) {
  for (const PnmPair& pair : pnm_pairs()) {
    SCOPED_TRACE(pair.name);
    auto text = decode_pnm_bytes(pair.text);
    auto binary = decode_pnm_bytes(pair.binary);
    ASSERT_TRUE(text.ok()) << text.error();
    ASSERT_TRUE(binary.ok()) << binary.error();
    EXPECT_EQ(text->type, binary->type);
    EXPECT_EQ(std::tie(text->width, text->height), std::tie(binary->width, binary->height));
    // Compared as a plain bool so that a failure prints one line instead of thousands of byte
    // values.
    EXPECT_TRUE(text->bytes == binary->bytes) << "the samples differ";
    // A text map cut inside its samples is refused, as a binary one short of its rows is.
    EXPECT_FALSE(decode_pnm_bytes(pair.text.substr(0, pair.text.size() / 2)).ok());
  }
  // The largest value scales each sample to the full range.
  auto levels = decode_pnm_bytes("P2\n2 1\n15\n0 15\n");
  ASSERT_TRUE(levels.ok()) << levels.error();
  EXPECT_EQ(levels->bytes, (std::vector<std::uint8_t>{0, 255}));
}

TEST(PlainPnm, EveryPictureJobConvertsAPlainMapAsItsBinaryForm) {
  nolu::testing::TempDir dir;
  for (const PnmPair& pair : pnm_pairs()) {
    const fs::path text = pnm_file(dir / "text.pnm", pair.text), binary = pnm_file(dir / "binary.pnm", pair.binary);
    for (const PnmJob& job : pnm_jobs()) {
      SCOPED_TRACE(pair.name + ", " + job.name);
      const fs::path from_text = dir / ("from_text" + job.extension),
                     from_binary = dir / ("from_binary" + job.extension);
      // Output names repeat across maps and between jobs with the same extension, such as the two
      // GIF ones. Without the removal, a job that wrote nothing could pass on an earlier output.
      fs::remove(from_text);
      fs::remove(from_binary);
      auto made = job.run(text, from_text);
      ASSERT_TRUE(made.ok()) << made.error();
      auto made_from_binary = job.run(binary, from_binary);
      ASSERT_TRUE(made_from_binary.ok()) << made_from_binary.error();
      // Decoded pixels are compared rather than the files' bytes. Equal input pixels should give
      // equal output even from the lossy encoders, so no tolerance is needed.
      auto picture = decode_file_by_extension(from_text.string());
      auto expected = decode_file_by_extension(from_binary.string());
      ASSERT_TRUE(picture.ok() && expected.ok());
      EXPECT_EQ(picture->type, expected->type);
      EXPECT_EQ(std::tie(picture->width, picture->height), std::tie(expected->width, expected->height));
      EXPECT_TRUE(picture->bytes == expected->bytes) << "the outputs' pixels differ";
    }
  }
}

}  // namespace
}  // namespace nolu::imaging
