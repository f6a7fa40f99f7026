// Small files whose headers claim huge pictures (header_bombs.h). The files are written
// here byte by byte: an icon of PNG entries that each hold the start of one black row, BMPs
// whose run-length data ends the picture at once, TGAs of 128-pixel runs. Our side is one
// `nolu-dev session` a row, the command as the page sends it; the other is ffprobe on the
// same files, one process a file, one after another (left out with BENCH_OURS_ONLY=1). Both
// run under `prlimit --as`: the machine's memory is shared with other work, and a reader that
// trusts a header would take all of it.
#include "memory/header_bombs.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory/memory_common.h"
#include "support/session_run.h"
#include "support/side_by_side.h"

namespace nolu::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kCapBytes = std::uint64_t{8} << 30;
constexpr std::uint32_t kIconSide = 11000;
constexpr int kIconEntries = 200;
constexpr std::uint32_t kRunLengthSide = 11520;
constexpr int kBmps = 8, kTgas = 4;

std::string cap_text() { return fixed(static_cast<double>(kCapBytes) / (1u << 30), 0) + " GiB"; }

// A run whose address space came within this of the cap may have had allocations refused
// by it: the largest single one here is a picture of some hundred MB.
constexpr long kNearTheCapKib = 1L << 20;

bool reached_the_cap(const Measurement& m) {
  return m.peak_address_kib >= static_cast<long>(kCapBytes / 1024) - kNearTheCapKib;
}

std::string address_text(const Measurement& m) {
  return "address space " + fixed(m.peak_address_kib / (1024.0 * 1024.0), 2) + " GiB" +
         (reached_the_cap(m) ? ", at the cap" : "");
}

// ---- the files -------------------------------------------------------------------------

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_png_chunk(std::string& png, const std::string& type, const std::string& data) {
  put_be32(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  put_be32(png, crc32_of(body));
}

// Bits as deflate packs them: values from their lowest bit, Huffman codes from their highest.
class DeflateBits {
 public:
  void value(unsigned bits, int count) {
    for (int i = 0; i < count; ++i) put((bits >> i) & 1u);
  }
  void code(unsigned bits, int length) {
    for (int i = length - 1; i >= 0; --i) put((bits >> i) & 1u);
  }
  std::string bytes() const { return used_ ? out_ + static_cast<char>(current_) : out_; }

 private:
  void put(unsigned bit) {
    current_ |= bit << used_;
    if (++used_ == 8) {
      out_ += static_cast<char>(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  unsigned current_ = 0;
  int used_ = 0;
};

// A zlib stream of 1 + 258 * `copies` zero bytes (the start of a black first row, filter
// "none"), in one block of the fixed codes: a literal zero, then copies of 258 bytes from
// one back. 13 bits a copy, so a few hundred bytes stand for most of a row.
std::string zeros_zlib(int copies) {
  DeflateBits bits;
  bits.value(1, 1);    // the last block
  bits.value(1, 2);    // of the fixed codes
  bits.code(0x30, 8);  // literal 0
  for (int i = 0; i < copies; ++i) {
    bits.code(0xc5, 8);  // length 258 (code 285)
    bits.code(0, 5);     // distance 1
  }
  bits.code(0, 7);  // end of block
  const std::uint32_t count = 1 + 258u * static_cast<std::uint32_t>(copies);
  std::string zlib = "\x78\x01" + bits.bytes();
  put_be32(zlib, (count % 65521u) << 16 | 1u);  // Adler-32 of zeros: a stays 1, b counts them
  return zlib;
}

// A PNG whose header says side x side, 8-bit RGB, holding the start of its first row: a
// decoder that trusts the header allocates the whole picture for it.
std::string claiming_png(std::uint32_t side) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_be32(header, side);
  put_be32(header, side);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB; deflate, adaptive filters, not interlaced
  put_png_chunk(png, "IHDR", header);
  put_png_chunk(png, "IDAT", zeros_zlib(95));
  put_png_chunk(png, "IEND", "");
  return png;
}

bool write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

// An icon of `entries` copies of one PNG entry; the directory says 0x0 (256 or more).
std::string icon_of(const std::string& entry, int entries) {
  std::string ico;
  put_le16(ico, 0), put_le16(ico, 1), put_le16(ico, static_cast<unsigned>(entries));  // reserved, icon, count
  const auto first = static_cast<std::uint32_t>(6 + 16 * entries);
  const auto size = static_cast<std::uint32_t>(entry.size());
  for (int i = 0; i < entries; ++i) {
    ico += std::string(4, '\0');          // width, height, colours, reserved
    put_le16(ico, 1), put_le16(ico, 32);  // planes, bits
    put_le32(ico, size), put_le32(ico, first + static_cast<std::uint32_t>(i) * size);
  }
  for (int i = 0; i < entries; ++i) ico += entry;
  return ico;
}

// A 1,080-byte 8-bit run-length BMP of side x side whose data is "end of bitmap" alone.
std::string run_length_bmp(std::uint32_t side) {
  constexpr std::uint32_t kDataOffset = 14 + 40 + 256 * 4;
  std::string bmp = "BM";
  put_le32(bmp, kDataOffset + 2), put_le32(bmp, 0), put_le32(bmp, kDataOffset);
  put_le32(bmp, 40), put_le32(bmp, side), put_le32(bmp, side);
  put_le16(bmp, 1), put_le16(bmp, 8);
  put_le32(bmp, 1), put_le32(bmp, 2);  // BI_RLE8, two bytes of data
  put_le32(bmp, 2835), put_le32(bmp, 2835), put_le32(bmp, 256), put_le32(bmp, 0);
  for (int i = 0; i < 256; ++i) bmp += std::string(3, static_cast<char>(i)) + '\0';  // a grey palette
  bmp += std::string("\x00\x01", 2);
  return bmp;
}

// A 32-bit run-length TGA of side x side, top row first: runs of 128 pixels of one colour,
// five bytes a run (5 MB at 11520x11520), with the version 2 footer.
std::string run_length_tga(std::uint32_t side) {
  std::string tga = std::string("\x00\x00\x0a", 3) + std::string(5, '\0');  // no id, no colour map, RLE true colour
  put_le16(tga, 0), put_le16(tga, 0), put_le16(tga, side), put_le16(tga, side);
  tga += std::string("\x20\x28", 2);  // 32 bits; 8 alpha bits, top-left origin
  const std::uint64_t runs = (std::uint64_t{side} * side + 127) / 128;
  const std::string run = "\xff\x40\x80\xc0\xff";  // 128 times one BGRA pixel
  tga.reserve(tga.size() + runs * run.size() + 26);
  for (std::uint64_t i = 0; i < runs; ++i) tga += run;
  put_le32(tga, 0), put_le32(tga, 0);
  tga += std::string("TRUEVISION-XFILE.\0", 18);
  return tga;
}

// ---- the runs --------------------------------------------------------------------------

// How a process ended, from its exit alone.
std::string ending_of(const Measurement& m) {
  if (m.signal) return "killed by signal " + std::to_string(m.signal) + " (" + strsignal(m.signal) + ")";
  return m.exit_code == 0 ? "ok" : "exit " + std::to_string(m.exit_code);
}

bool present(const nlohmann::json& record, const char* key) {
  return record.is_object() && record.contains(key) && !record.at(key).is_null();
}

// The first list named "streams" in a record, at any depth (the probe nests it in its details).
const nlohmann::json* streams_in(const nlohmann::json& record) {
  if (!record.is_object()) return nullptr;
  if (present(record, "streams") && record.at("streams").is_array()) return &record.at("streams");
  for (const auto& item : record.items())
    if (const nlohmann::json* inner = streams_in(item.value())) return inner;
  return nullptr;
}

// A card batch's answer: how many cards, with a thumbnail, refused on their own; a record:
// how many streams it lists.
std::string answer_text(const nlohmann::json& answer) {
  if (answer.is_array()) {
    int thumbnails = 0, refused = 0;
    for (const nlohmann::json& card : answer) {
      thumbnails += present(card, "thumbnail") ? 1 : 0;
      refused += present(card, "error") ? 1 : 0;
    }
    std::string text = std::to_string(answer.size()) + " cards, " + std::to_string(thumbnails) + " with a thumbnail";
    return refused ? text + ", " + std::to_string(refused) + " refused" : text;
  }
  const nlohmann::json* streams = streams_in(answer);
  return streams ? std::to_string(streams->size()) + " streams" : "a record";
}

// What our session came to: killed, the command's refusal in its own words, or its answer.
std::string outcome_of(const SessionRun& run) {
  if (run.process.signal) return ending_of(run.process);
  if (!run.error_texts.empty()) return "refused: " + run.error_texts.front();
  if (run.answer_values.empty()) return ending_of(run.process) + ", no answer";
  return "answered: " + answer_text(run.answer_values.front());
}

// ffprobe on each file, one process after another, each under the cap.
struct ProbeRuns {
  double seconds = 0, cpu_seconds = 0;
  long peak_kib = 0, peak_address_kib = 0;
  bool at_the_cap = false;
  std::string outcome;
};

ProbeRuns ffprobe_each(const std::vector<fs::path>& files) {
  ProbeRuns runs;
  int failed = 0;
  std::string first_failure;
  for (const fs::path& file : files) {
    const Measurement m = run_command(under_address_cap(kCapBytes, {"ffprobe", "-v", "error", "-show_format",
                                                                    "-show_streams", "-of", "json", file.string()}),
                                      false, true);
    runs.at_the_cap = runs.at_the_cap || reached_the_cap(m);
    runs.peak_address_kib = std::max(runs.peak_address_kib, m.peak_address_kib);
    runs.seconds += m.seconds;
    runs.cpu_seconds += m.cpu_seconds;
    runs.peak_kib = std::max(runs.peak_kib, m.peak_kib);
    if (!m.ok && failed++ == 0) first_failure = ending_of(m);
  }
  if (files.size() == 1) runs.outcome = failed ? first_failure : "ok";
  else
    runs.outcome = failed ? std::to_string(failed) + " of " + std::to_string(files.size()) +
                                " failed (first: " + first_failure + ")"
                          : "all " + std::to_string(files.size()) + " ok";
  runs.outcome += "; address space " + fixed(runs.peak_address_kib / (1024.0 * 1024.0), 2) + " GiB" +
                  (runs.at_the_cap ? ", at the cap" : "");
  return runs;
}

// Other work shares the machine: a capped run starts only while the cap and a GiB more are free.
bool room_for_a_capped_run() {
  return mib_of(available_kib()) >= static_cast<double>(kCapBytes) / (1024.0 * 1024.0) + 1024;
}

struct BombCase {
  std::string name;  // the row's case
  std::string step;  // the session's command line
  std::vector<fs::path> files;
  std::string input;  // the row's input text
};

// `theirs` is nothing with BENCH_OURS_ONLY.
void print_and_record(const BombCase& c, const SessionRun& ours, const std::optional<ProbeRuns>& theirs) {
  const double peak = mib_of(ours.process.peak_kib), aim = budget_aim_mib();
  // A run that reached the cap met it only because the cap refused what it asked for.
  const bool met = ours.process.signal == 0 && peak <= aim && !reached_the_cap(ours.process);
  const std::string ours_outcome = outcome_of(ours) + "; " + address_text(ours.process);
  const std::string aim_text =
      "aim: peak <= " + fixed(aim, 0) + " MiB, never killed, the cap never reached: " + (met ? "met" : "not met");
  std::printf("  %s\n    ours     peak %.1f MiB, wall %.2f s, CPU %.2f s: %s (%s)\n", c.name.c_str(), peak,
              ours.process.seconds, ours.process.cpu_seconds, ours_outcome.c_str(), aim_text.c_str());
  TableRow row;
  row.benchmark = "memory";
  row.case_name = c.name + ": peak RSS, under a " + cap_text() + " address cap";
  row.runs = 1;
  row.ours_wall = fixed(ours.process.seconds, 2) + " s";
  row.ours_cpu = fixed(ours.process.cpu_seconds, 2) + " s";
  row.ours_rss = mib(ours.process.peak_kib);
  row.quality = "ours " + ours_outcome + " (" + aim_text + ")";
  row.input = c.input;
  if (theirs) {
    std::printf("    ffprobe  peak %.1f MiB, wall %.2f s, CPU %.2f s: %s\n", mib_of(theirs->peak_kib), theirs->seconds,
                theirs->cpu_seconds, theirs->outcome.c_str());
    row.reference = "ffprobe, one process a file, same cap";
    row.theirs_wall = fixed(theirs->seconds, 2) + " s";
    row.wall_ratio = fixed(ours.process.seconds / theirs->seconds, 3);
    row.theirs_cpu = fixed(theirs->cpu_seconds, 2) + " s";
    row.cpu_ratio = fixed(ours.process.cpu_seconds / theirs->cpu_seconds, 3);
    row.theirs_rss = mib(theirs->peak_kib);
    row.quality += "; ffprobe " + theirs->outcome;
  }
  record_row(row);
}

void record_skipped(const BombCase& c) {
  const std::string why = "skipped: " + fixed(mib_of(available_kib()), 0) + " MiB available, a run needs the " +
                          cap_text() + " cap and 1 GiB more";
  std::printf("  %s\n    %s\n", c.name.c_str(), why.c_str());
  TableRow row;
  row.benchmark = "memory";
  row.case_name = c.name + ": peak RSS, under a " + cap_text() + " address cap";
  row.quality = why;
  row.input = c.input;
  record_row(row);
}

void run_case(const fs::path& dir, const BombCase& c, const std::string& home_name) {
  if (!room_for_a_capped_run()) return record_skipped(c);
  const fs::path home = dir / home_name;
  const SessionRun ours = run_session(home, {"usage", c.step, "usage"}, {}, kCapBytes);
  std::error_code ec;
  fs::remove_all(home, ec);
  if (ours_only()) return print_and_record(c, ours, std::nullopt);
  if (!room_for_a_capped_run()) return record_skipped(c);
  print_and_record(c, ours, ffprobe_each(c.files));
}

std::string path_step(const std::string& command, const fs::path& file) {
  return command + " '" + nlohmann::json{{"path", file.string()}}.dump() + "'";
}

}  // namespace

bool bench_icon_bomb(const fs::path& dir) {
  const fs::path icon = dir / "entries.ico";
  if (!write_file(icon, icon_of(claiming_png(kIconSide), kIconEntries))) return false;
  const std::string input = "entries.ico, " + size_text(file_size_of(icon)) + ": " + std::to_string(kIconEntries) +
                            " PNG entries, each saying " + std::to_string(kIconSide) + "x" + std::to_string(kIconSide) +
                            " RGB (written by the benchmark)";
  const std::string side = std::to_string(kIconSide) + "x" + std::to_string(kIconSide);
  std::printf("  an icon of %d PNG entries that say %s (%s), under a %s address cap:\n", kIconEntries, side.c_str(),
              size_text(file_size_of(icon)).c_str(), cap_text().c_str());
  const std::string what = "icon of " + std::to_string(kIconEntries) + " PNG entries saying " + side + ", ";
  run_case(dir, {what + "probe_media_info", path_step("probe_media_info", icon), {icon}, input}, "home-icon-probe");
  run_case(dir, {what + "get_detailed_media_info", path_step("get_detailed_media_info", icon), {icon}, input},
           "home-icon-details");
  run_case(dir, {what + "probe_media_card_batch", card_step({icon}), {icon}, input}, "home-icon-card");
  return true;
}

bool bench_run_length_batch(const fs::path& dir) {
  const fs::path bmp = dir / "run-length.bmp", tga = dir / "run-length.tga";
  if (!write_file(bmp, run_length_bmp(kRunLengthSide)) || !write_file(tga, run_length_tga(kRunLengthSide)))
    return false;
  std::vector<fs::path> files = copies_of(bmp, dir / "run-length-bmps", kBmps);
  for (const fs::path& copy : copies_of(tga, dir / "run-length-tgas", kTgas)) files.push_back(copy);
  const std::string side = std::to_string(kRunLengthSide) + "x" + std::to_string(kRunLengthSide);
  const std::string name = std::to_string(kBmps) + " run-length BMPs + " + std::to_string(kTgas) +
                           " run-length TGAs saying " + side + ", one probe_media_card_batch";
  const std::string input = std::to_string(kBmps) + " x " + size_text(file_size_of(bmp)) + " 8-bit BMP (RLE8), " +
                            std::to_string(kTgas) + " x " + size_text(file_size_of(tga)) +
                            " 32-bit TGA (RLE), written by the benchmark, under names of their own";
  std::printf("  %s (%s), under a %s address cap:\n", name.c_str(), input.c_str(), cap_text().c_str());
  run_case(dir, {name, card_step(files), files, input}, "home-run-length");
  return true;
}

}  // namespace nolu::bench
