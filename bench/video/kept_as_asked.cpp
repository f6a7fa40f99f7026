// What a job writes beside what the ffmpeg program writes at the same settings, on small
// clips: the picture shape, the frames, the clock, the tracks and the channels. Each case
// runs our side once (`nolu-job`, or `nolu-dev meta write` for the tag rewrite) and the
// reference once, reads the facts of both outputs and marks every fact of ours that is
// worse than the reference's ("WORSE"); the cases:
//   - an H.263 3GP whose container says 16:9 (SAR 16:11) while its bitstream says 12:11,
//     through noise reduction, compression and conversion to MP4 (display aspect);
//   - PAL 16:9 (720x576, SAR 64:45) and a 4:3 picture stored at 1280x720 (SAR 3:4) to WebM
//     (display aspect), and each made a GIF (its shape, width over height);
//   - a 30-frame animated WebP compressed and watermarked, and an animated APNG watermarked
//     (frames; ffmpeg 5.1 reads no animated WebP, so the reference there is img2webp on the
//     same frames: a worded failure is no worse, one frame as a success is);
//   - a camcorder's ".mts" (AC-3 5.1) compressed (channels);
//   - pictures at 0 s and 15 s of a 16 s MKV made a GIF at 1 fps (frames);
//   - an input truncated while the conversion reads it (how the job ends: a "complete"
//     shorter than its source is worse than a failure);
//   - an H.264 still to Theora (how it ends, its length);
//   - a variable-rate MKV whose average is no MPEG rate to MPG and VOB (how it ends, frames);
//   - an AVI's tag rewrite (time base, header frames, size);
//   - an MKV of two audio languages to FLV and 5.1 sound to WMV (tracks and channels kept
//     as ffmpeg's, and a Warn line of ours naming what the container could not hold);
//   - a camcorder's AC-3 5.1 (which FFmpeg labels "5.1(side)") to WebM and to Ogg Opus
//     (channels; the reference asks for the standard 5.1, which the ffmpeg program needs);
//   - H.264 in ".mts" and ".ts" through noise reduction (the picture's packets, as copied);
//   - a black picture at 0 s and a white one at 15 s of a 20 s clip to GIF and APNG at the
//     page's 0.13 fps (pictures kept), and to MPG and VOB (when the white one shows, when
//     the last picture does);
//   - cut BMP, TGA, PPM and JPEG pictures converted (a "complete" of a cut picture is worse
//     than the failure the ffmpeg program gives for the first three);
//   - an H.263 3GP's tag rewrite (display aspect) and an AVI with MP3 sound's tag rewrite
//     (the sound's frame count in the header);
//   - a black picture from 0 s and a white one from 15 s of a 16 s MKV at 1 fps to MPG and
//     VOB at the page's "1.00" (which picture comes first, when the white one shows, when
//     the last picture does, how many pictures), and a phone's variable-rate clip to MPG
//     (how many frames: no more than the ffmpeg program's constant rate repeats).
// The job's settings are the page's requests for these files (see page_requests.json).
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/side_by_side.h"
#include "video/video_cases.h"

namespace nolu::bench::video {
// Named, not anonymous: the benchmark's sources are compiled as one unit.
namespace kept_as_asked {
namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ',' || text.back() == ' ')) text.pop_back();
  return text.substr(0, text.find('\n'));
}

std::string quoted(const fs::path& file) { return shell_text({file.string()}); }

std::string probe(const fs::path& file, const std::string& selector, const std::string& entries) {
  if (!fs::exists(file)) return "no output";
  return trimmed(output_of("ffprobe -v error -select_streams " + selector + " -show_entries stream=" + entries +
                           " -of csv=p=0 " + quoted(file) + " 2>/dev/null"));
}

// ---- facts -----------------------------------------------------------------------------

struct Output {
  fs::path file;
  bool ended_ok = false;
  std::string log;  // our side's lines (events, result, log lines)
};

// How a fact of ours compares with the reference's.
enum class Rule {
  Same,              // any difference is worse
  NotFewer,          // fewer is worse (frames, channels, tracks)
  NotLarger,         // larger by more than 1 % is worse
  NearInSeconds,     // more than 0.1 s apart is worse
  NotFewerOrFailed,  // fewer is worse, unless ours failed with its own words
};

struct Fact {
  std::string name;
  std::function<std::string(const Output&)> read;
  Rule rule = Rule::Same;
  // What ours should read where the reference cannot tell (how a job ends when its input
  // changed, whether a Warn line named a loss); empty: the reference's own reading.
  std::string wanted = {};
};

double number(const std::string& text) {
  try {
    return std::stod(text);
  } catch (...) {
    return NAN;
  }
}

bool worse(Rule rule, const std::string& ours, const std::string& theirs, const Output& our_output) {
  const double a = number(ours), b = number(theirs);
  switch (rule) {
    case Rule::Same: return ours != theirs;
    case Rule::NotFewer: return !(a >= b);
    case Rule::NotLarger: return !(a <= b * 1.01);
    case Rule::NearInSeconds: return !(std::fabs(a - b) <= 0.1);
    case Rule::NotFewerOrFailed: return our_output.ended_ok && !(a >= b);
  }
  return true;
}

std::string ends(const Output& o) { return o.ended_ok ? "complete" : "failed"; }

std::string display_aspect(const Output& o) {
  const std::string text = probe(o.file, "v:0", "display_aspect_ratio");
  return text.empty() || text == "N/A" ? "1:1 (none)" : text;
}

// Width over height as shown (stored size times the pixel shape), to 2 places.
std::string shape(const Output& o) {
  int w = 0, h = 0, sar_n = 1, sar_d = 1;
  const std::string text = probe(o.file, "v:0", "width,height,sample_aspect_ratio");
  if (text == "no output") return text;
  if (std::sscanf(text.c_str(), "%d,%d,%d:%d", &w, &h, &sar_n, &sar_d) < 2 || h == 0) return "none";
  if (sar_n <= 0 || sar_d <= 0) sar_n = sar_d = 1;
  return fixed(double(w) * sar_n / sar_d / h, 2);
}

std::string frames(const Output& o) {
  if (!fs::exists(o.file)) return "0";
  const std::string text = probe(o.file, "v:0", "nb_read_frames -count_frames");
  return text.empty() ? "0" : text;
}

// An animated WebP's frames, as libwebp's webpmux counts them (a still has one).
std::string webp_frames(const Output& o) {
  if (!fs::exists(o.file)) return "0";
  const std::string info = output_of("webpmux -info " + quoted(o.file) + " 2>/dev/null");
  const std::size_t at = info.find("Number of frames: ");
  return at == std::string::npos ? "1" : trimmed(info.substr(at + 18));
}

std::string channels(const Output& o) { return probe(o.file, "a:0", "channels"); }

std::string audio_tracks(const Output& o) {
  std::istringstream lines(output_of("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 " +
                                     quoted(o.file) + " 2>/dev/null"));
  std::set<std::string> indexes;  // a transport stream lists its streams once more in its program
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) indexes.insert(line);
  return std::to_string(indexes.size());
}

std::string length(const Output& o) {
  return trimmed(
      output_of("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(o.file) + " 2>/dev/null"));
}

std::string audio_header_frames(const Output& o) { return probe(o.file, "a:0", "nb_frames"); }

// The picture packets' checksum, as a stream copy reads them.
std::string picture_packets(const Output& o) {
  if (!fs::exists(o.file)) return "no output";
  return trimmed(output_of("ffmpeg -v error -i " + quoted(o.file) + " -map 0:v -c copy -f md5 - 2>/dev/null"));
}

// Each decoded picture's time from the first and its mean luma, as the ffmpeg program reads them.
std::vector<std::pair<double, double>> picture_brightness(const fs::path& file) {
  std::istringstream lines(output_of("ffmpeg -v error -i " + quoted(file) +
                                     " -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -an -f null - "
                                     "2>/dev/null"));
  std::vector<std::pair<double, double>> pictures;
  for (std::string line; std::getline(lines, line);) {
    double value = 0;
    const std::size_t at = line.find("pts_time:");
    if (at != std::string::npos && std::sscanf(line.c_str() + at + 9, "%lf", &value) == 1)
      pictures.emplace_back(value, -1.0);
    else if (!pictures.empty() && std::sscanf(line.c_str(), "lavfi.signalstats.YAVG=%lf", &value) == 1)
      pictures.back().second = value;
  }
  for (std::size_t i = pictures.size(); i-- > 0;) pictures[i].first -= pictures.front().first;
  return pictures;
}

// How many of the source's two pictures (black, then white) the output shows.
std::string pictures_kept(const Output& o) {
  if (!fs::exists(o.file)) return "0";
  bool black = false, white = false;
  for (const auto& [t, luma] : picture_brightness(o.file)) {
    black = black || (luma >= 0 && luma < 60);
    white = white || luma > 160;
  }
  return std::to_string(int(black) + int(white));
}

// When the white picture first shows, in seconds from the first picture.
std::string white_from(const Output& o) {
  if (!fs::exists(o.file)) return "no output";
  for (const auto& [t, luma] : picture_brightness(o.file))
    if (luma > 160) return fixed(t, 2);
  return "never";
}

// Whether the first picture shown is the black or the white one.
std::string first_picture(const Output& o) {
  const auto pictures = fs::exists(o.file) ? picture_brightness(o.file) : std::vector<std::pair<double, double>>{};
  if (pictures.empty()) return "no output";
  const double luma = pictures.front().second;
  return luma < 60 ? "black" : luma > 160 ? "white" : "grey";
}

// When the last picture shows, in seconds from the first.
std::string last_picture(const Output& o) {
  const auto pictures = fs::exists(o.file) ? picture_brightness(o.file) : std::vector<std::pair<double, double>>{};
  return pictures.empty() ? std::string("no output") : fixed(pictures.back().first, 2);
}

std::string time_base(const Output& o) { return probe(o.file, "v:0", "time_base"); }
std::string header_frames(const Output& o) { return probe(o.file, "v:0", "nb_frames"); }
std::string bytes(const Output& o) { return std::to_string(file_size_of(o.file).value_or(0)); }

// Whether our side named in a Warn line what it left out.
Fact said(const std::string& name, const std::string& words) {
  return {name,
          [words](const Output& o) {
            const std::size_t at = o.log.find(words);
            return at != std::string::npos && o.log.rfind("[WARN]", at) != std::string::npos ? std::string("said")
                                                                                             : std::string("unsaid");
          },
          Rule::Same, "said"};
}

// ---- cases -----------------------------------------------------------------------------

struct ResultCase {
  std::string name;
  fs::path input;
  std::string kind;  // nolu-job's KIND; "meta" for the tag rewrite
  Json args;         // the page's request, without task id and paths
  std::string extension;
  std::vector<std::string> reference;  // the reference command, "{in}" and "{out}" replaced
  std::vector<Fact> facts;
  // Runs while our job runs, given each line it prints (the truncated-input case).
  std::function<void(const std::string&)> on_line = {};
};

std::vector<std::string> with_paths(std::vector<std::string> argv, const fs::path& in, const fs::path& out) {
  for (std::string& a : argv) {
    if (a == "{in}") a = in.string();
    if (a == "{out}") a = out.string();
  }
  return argv;
}

// Our side once, its lines read as they come; ended_ok from its last line.
Output run_ours(const ResultCase& c, const fs::path& out) {
  Output o{out, false, ""};
  std::vector<std::string> argv;
  if (c.kind == "meta") {
    argv = {NOLU_DEV_PROGRAM, "meta", "write", c.input.string(), out.string(), "title=New"};
  } else {
    Json args = c.args;
    args["task_id"] = "bench";
    args["input_path"] = c.input.string();
    args["output_path"] = out.string();
    argv = {NOLU_JOB_PROGRAM, c.kind, args.dump()};
  }
  std::fflush(stdout);
  FILE* pipe = popen((shell_text(argv) + " 2>&1").c_str(), "r");
  if (!pipe) return o;
  char buffer[8192];
  std::string last;
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    const std::string line = buffer;
    o.log += line;
    if (c.on_line) c.on_line(line);
    if (line.rfind("{\"ok\"", 0) == 0 || line.rfind("{\"error\"", 0) == 0) last = line;
  }
  const int status = pclose(pipe);
  o.ended_ok = c.kind == "meta" ? status == 0 : last.rfind("{\"ok\"", 0) == 0;
  // The job names the file it wrote (an APNG asked for is written under ".png").
  if (o.ended_ok && c.kind != "meta") {
    const Json result = Json::parse(last, nullptr, false);
    if (result.is_object() && result["ok"].is_object() && result["ok"]["path"].is_string())
      o.file = result["ok"]["path"].get<std::string>();
  }
  if (!o.ended_ok && !last.empty()) std::printf("  ours failed: %s", last.c_str());
  return o;
}

// Runs one case; false when it is worse than the reference in any fact.
bool run_result_case(const ResultCase& c, const fs::path& dir) {
  const std::string stem = "kept_" + std::to_string(std::hash<std::string>{}(c.name) % 100000);
  const fs::path ours_file = dir / ("ours_" + stem + "." + c.extension);
  const fs::path theirs_file = dir / ("ref_" + stem + "." + c.extension);
  fs::remove(ours_file);
  fs::remove(theirs_file);
  std::printf("%s\n  input    %s\n", c.name.c_str(), input_text(describe_input(c.input)).c_str());
  const Output ours = run_ours(c, ours_file);
  if (ours.file != ours_file) std::printf("  ours wrote %s\n", ours.file.filename().c_str());
  const std::vector<std::string> reference = with_paths(c.reference, c.input, theirs_file);
  const Measurement ref_run = run_command(reference, false);
  const Output theirs{theirs_file, ref_run.ok, ""};
  std::printf("  ours     %s\n  ref      %s\n", c.kind.c_str(), shell_text(reference).c_str());
  std::vector<std::string> worse_facts;
  std::string notes;
  for (const Fact& f : c.facts) {
    const std::string a = f.read(ours), b = f.wanted.empty() ? f.read(theirs) : f.wanted;
    const bool is_worse = worse(f.rule, a, b, ours);
    if (is_worse) worse_facts.push_back(f.name);
    std::printf("  %-14s ours %-14s %-8s %s%s\n", f.name.c_str(), a.c_str(), reference.front().c_str(), b.c_str(),
                is_worse ? "  WORSE" : "");
    notes += (notes.empty() ? "" : "; ") + f.name + " " + a + " / " + b + (is_worse ? " WORSE" : "");
  }
  TableRow row;
  row.benchmark = "video";
  row.case_name = c.name;
  row.reference = fs::path(reference.front()).filename().string();
  row.runs = 1;
  row.ours_size = size_text(file_size_of(ours.file));
  row.theirs_size = size_text(file_size_of(theirs_file));
  row.quality = notes;
  row.input = input_text(describe_input(c.input));
  record_row(row);
  return worse_facts.empty();
}

// ---- inputs ----------------------------------------------------------------------------

std::vector<std::string> picture(const std::string& size, const std::string& rate, double seconds) {
  return {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate + ":duration=" + fixed(seconds, 2)};
}

std::vector<std::string> tone(int rate, double seconds) {
  return {"-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + fixed(seconds, 2)};
}

const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
const std::vector<std::string> kSurround = {
    "-filter_complex", "[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[a]", "-map", "0:v", "-map", "[a]"};

std::string drawtext() {
  const std::string font =
      (fs::path(NOLU_DEV_PROGRAM).parent_path() / "resources/fonts/NotoSansSC-Regular.otf").string();
  return "drawtext=fontfile='" + font +
         "':text=Watermark:fontsize=24:fontcolor=0xFFFFFF@0.5:x=(w-text_w)/2:y=(h-text_h)/2";
}

Json converted(const std::string& format, const std::string& encoder, const std::string& size, const std::string& rate,
               int kbits, Json tracks) {
  return {{"resolution", size},        {"frame_rate", rate},       {"video_bitrate", kbits},
          {"format", format},          {"video_encoder", encoder}, {"audio_tracks", std::move(tracks)},
          {"input_file_type", "video"}};
}

Json aac_track(int index, int kbits = 128) {
  return {{"source_stream_index", index}, {"codec", "aac"}, {"bitrate", kbits}};
}

Json gif_request(int width, int height, const std::string& rate) {
  return {{"width", width},  {"height", height},       {"frame_rate", rate},
          {"format", "gif"}, {"image_encoder", "gif"}, {"input_file_type", "video"}};
}

// The conversion of `input` at the page's `rate` to MPG and to VOB (MPEG-2 at 1000 kbit/s,
// with the second stream's sound as MP2 when `with_sound`), each beside the ffmpeg
// program's MPEG-2 of the same muxer.
void add_program_stream_pair(std::vector<ResultCase>& cases, const std::string& name, const fs::path& input,
                             const std::string& rate, bool with_sound, const std::vector<Fact>& facts) {
  const Json tracks = with_sound ? Json::array({{{"source_stream_index", 1}, {"codec", "mp2"}}}) : Json::array();
  for (const std::string format : {"mpg", "vob"}) {
    std::vector<std::string> reference = {"ffmpeg", "-i", "{in}", "-c:v", "mpeg2video", "-b:v", "1000k"};
    if (with_sound) reference.insert(reference.end(), {"-c:a", "mp2"});
    reference.insert(reference.end(), {"-f", format == "vob" ? "vob" : "mpeg", "{out}"});
    cases.push_back({name + " to " + format, input, "convert-video",
                     converted(format, "mpeg2video", "160x120", rate, 1000, tracks), format, reference, facts});
  }
}

// An animated WebP of `count` frames, built by img2webp from PNG frames ffmpeg makes.
bool make_animated_webp(const fs::path& dir, const fs::path& webp, int count) {
  const fs::path frames = dir / "webp_frames";
  fs::create_directories(frames);
  if (!make_clip(frames / "f%03d.png",
                 {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-frames:v", std::to_string(count)}))
    return false;
  std::vector<std::string> argv = {"img2webp", "-loop", "0", "-lossy", "-q", "80", "-d", "33"};
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.png", i);
    argv.push_back((frames / name).string());
  }
  argv.insert(argv.end(), {"-o", webp.string()});
  return run_command(argv, false).ok;
}

// The reference of an animated WebP job: img2webp on the same frames at the job's quality.
std::vector<std::string> webp_reference(const fs::path& dir, int count) {
  std::vector<std::string> argv = {"img2webp", "-loop", "0", "-lossy", "-q", "50", "-d", "33"};
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.png", i);
    argv.push_back((dir / "webp_frames" / name).string());
  }
  argv.insert(argv.end(), {"-o", "{out}"});
  return argv;
}

// Cuts the input to a third of its bytes once the job has read a tenth of it: a sync
// client rewriting the file under the job.
std::function<void(const std::string&)> truncate_at_first_progress(const fs::path& input) {
  auto done = std::make_shared<bool>(false);
  return [input, done](const std::string& line) {
    if (*done || line.find("\"progress\"") == std::string::npos ||
        line.find("\"event_type\":\"progress\"") == std::string::npos)
      return;
    const std::size_t at = line.find("\"progress\":");
    if (at == std::string::npos || number(line.substr(at + 11, 8)) < 10) return;
    *done = true;
    std::error_code ec;
    fs::resize_file(input, fs::file_size(input, ec) / 3, ec);
  };
}

// A copy of `source` with only its first `keep` bytes: a download or a copy cut short.
fs::path cut_copy(const fs::path& source, const fs::path& target, double keep) {
  std::error_code ec;
  if (source.empty() || !fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec)) return {};
  fs::resize_file(target, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(target, ec)) * keep), ec);
  return ec ? fs::path() : target;
}

// Sound layouts, copied pictures in MPEG-TS, stills, cut pictures and tag rewrites, each beside the ffmpeg program.
void add_latest_cases(const fs::path& dir, std::vector<ResultCase>& cases, const fs::path& h263) {
  auto clip = [&](const std::string& name, const std::vector<std::string>& args) {
    const fs::path file = dir / name;
    return make_clip(file, args) ? file : fs::path();
  };
  const Fact ending{"ends", ends, Rule::Same};
  const Fact six{"channels", channels, Rule::NotFewer};

  // A camcorder's AC-3 5.1: FFmpeg's decoder labels it "5.1(side)", which libopus refuses.
  const fs::path camcorder = clip("camcorder_side.mts", joined({picture("160x120", "25", 2),
                                                                tone(48000, 2),
                                                                kSurround,
                                                                kX264,
                                                                {"-c:a", "ac3", "-b:a", "384k", "-f", "mpegts"}}));
  const fs::path ac3 = clip("camcorder_side.ac3", {"-i", camcorder.string(), "-map", "0:a", "-c", "copy"});
  const std::vector<std::string> standard_51 = {"-af", "aformat=channel_layouts=5.1", "-c:a", "libopus"};
  Json opus_track = {{"source_stream_index", 1}, {"codec", "libopus"}, {"bitrate", 128}};
  cases.push_back(
      {"camcorder AC-3 5.1(side) to WebM",
       camcorder,
       "convert-video",
       converted("webm", "libvpx", "160x120", "25.00", 1000, Json::array({opus_track})),
       "webm",
       joined({{"ffmpeg", "-i", "{in}", "-c:v", "libvpx", "-b:v", "1000k"}, standard_51, {"-b:a", "128k", "{out}"}}),
       {ending, six}});
  opus_track["source_stream_index"] = 0;
  cases.push_back({"camcorder AC-3 5.1(side) to Ogg (Opus)",
                   ac3,
                   "convert-audio",
                   {{"format", "ogg"}, {"input_file_type", "audio"}, {"audio_tracks", Json::array({opus_track})}},
                   "ogg",
                   joined({{"ffmpeg", "-i", "{in}"}, standard_51, {"-b:a", "128k", "{out}"}}),
                   {ending, six}});

  // H.264 in MPEG-TS, whose muxer has no codec table: noise reduction copies the picture.
  const fs::path broadcast = clip("broadcast.ts", joined({picture("160x120", "25", 2),
                                                          tone(48000, 2),
                                                          kX264,
                                                          {"-flags", "+ildct+ilme", "-c:a", "mp2", "-f", "mpegts"}}));
  for (const auto& [name, file, extension] : {std::tuple{"camcorder .mts", camcorder, std::string("mts")},
                                              std::tuple{"broadcast .ts", broadcast, std::string("ts")}})
    cases.push_back({std::string("H.264 in ") + name + ", noise reduction",
                     file,
                     "denoise",
                     {{"engine", "ffmpeg"}, {"input_file_type", "video"}, {"format", extension}},
                     extension,
                     {"ffmpeg", "-i", "{in}", "-c:v", "copy", "-af", "afftdn", "-f", "mpegts", "{out}"},
                     {ending, {"picture packets", picture_packets, Rule::Same}}});

  // A black picture at 0 s and a white one at 15 s (one 25 fps frame each), 20 s of sound.
  const fs::path stills =
      clip("stills_black_white.mp4", joined({{"-f", "lavfi", "-i",
                                              "color=c=black:size=160x120:rate=25:duration=16,format=yuv420p,"
                                              "geq=lum='if(gte(N\\,375)\\,235\\,16)':cb=128:cr=128"},
                                             tone(44100, 20),
                                             {"-vf", "select='eq(n\\,0)+eq(n\\,375)'", "-vsync", "vfr"},
                                             kX264,
                                             {"-c:a", "aac"}}));
  const Fact both{"pictures", pictures_kept, Rule::NotFewer};
  cases.push_back({"stills at 0 s and 15 s to GIF (0.13 fps)",
                   stills,
                   "animated",
                   gif_request(160, 120, "0.13"),
                   "gif",
                   {"ffmpeg", "-i", "{in}", "{out}"},
                   {both}});
  Json apng = gif_request(160, 120, "0.13");
  apng["format"] = "apng";
  apng["image_encoder"] = "apng";
  cases.push_back({"stills at 0 s and 15 s to APNG (0.13 fps)",
                   stills,
                   "animated",
                   apng,
                   "apng",
                   {"ffmpeg", "-i", "{in}", "-f", "apng", "-plays", "0", "{out}"},
                   {both}});
  add_program_stream_pair(
      cases, "stills at 0 s and 15 s", stills, "0.13", true,
      {ending, both, {"white from", white_from, Rule::NearInSeconds}, {"last picture", last_picture, Rule::NotLarger}});

  // Pictures whose data ends early: the ffmpeg program refuses the cut BMP, TGA and PPM
  // (and fills a cut JPEG grey, which is no better than refusing it).
  for (const std::string extension : {"bmp", "tga", "ppm", "jpg"}) {
    const fs::path whole = clip("whole." + extension, {"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1"});
    cases.push_back({"cut " + extension + " converted to PNG",
                     cut_copy(whole, dir / ("cut." + extension), 0.5),
                     "convert-image",
                     {{"format", "png"}, {"input_file_type", "image"}},
                     "png",
                     {"ffmpeg", "-i", "{in}", "{out}"},
                     {{"ends", ends, Rule::Same, "failed"}}});
  }

  // The tag rewrite keeps the container's pixel shape (16:11, shown 16:9) and the AVI
  // header's count of the MP3 sound's frames.
  cases.push_back({"H.263 16:9 container aspect, tag rewrite",
                   h263,
                   "meta",
                   Json::object(),
                   "3gp",
                   {"ffmpeg", "-i", "{in}", "-c", "copy", "-metadata", "title=New", "{out}"},
                   {{"display aspect", display_aspect, Rule::Same}}});
  const fs::path avi_mp3 =
      clip("sound_mp3.avi",
           joined({picture("160x120", "30", 8), tone(44100, 8), {"-c:v", "mpeg4", "-q:v", "5", "-c:a", "libmp3lame"}}));
  cases.push_back({"AVI with MP3 sound tag rewrite",
                   avi_mp3,
                   "meta",
                   Json::object(),
                   "avi",
                   {"ffmpeg", "-i", "{in}", "-c", "copy", "-metadata", "title=New", "{out}"},
                   {{"sound frames", audio_header_frames, Rule::Same}, {"header frames", header_frames, Rule::Same}}});
}

// MPEG program streams of pictures held over gaps: the stills at 0 s and 15 s of a 1 fps
// MKV, whose rate MPEG-2 lists (so it was once kept with its gap), and a phone's clip whose
// frames come unevenly (30 fps on a 90 kHz clock, every 11th frame left out, the others up
// to a millisecond early or late).
void add_program_stream_cases(const fs::path& dir, std::vector<ResultCase>& cases) {
  auto clip = [&](const std::string& name, const std::vector<std::string>& args) {
    const fs::path file = dir / name;
    return make_clip(file, args) ? file : fs::path();
  };
  const fs::path held = clip("held_black_white_1fps.mkv",
                             joined({{"-f", "lavfi", "-i", "color=c=black:size=160x120:rate=1:duration=1", "-f",
                                      "lavfi", "-i", "color=c=white:size=160x120:rate=1:duration=1", "-filter_complex",
                                      "[0][1]concat=n=2:v=1,setpts='if(eq(N,0),0,15)/TB'", "-fps_mode", "passthrough"},
                                     kX264}));
  add_program_stream_pair(cases, "held picture (1 fps MKV, 0 s and 15 s)", held, "1.00", false,
                          {{"ends", ends, Rule::Same},
                           {"first picture", first_picture, Rule::Same},
                           // The source's own time: the ffmpeg program's constant rate shows it a tick early.
                           {"white from", white_from, Rule::NearInSeconds, "15.00"},
                           {"last picture", last_picture, Rule::NearInSeconds},
                           {"frames", frames, Rule::NotFewer}});

  const fs::path phone =
      clip("phone_variable.mp4",
           joined({picture("160x120", "30", 6),
                   tone(48000, 6),
                   {"-vf", "select='mod(n\\,11)-5',settb=1/90000,setpts='PTS+90*sin(7*N)'", "-fps_mode", "vfr",
                    "-enc_time_base", "1:90000", "-video_track_timescale", "90000"},
                   kX264,
                   {"-c:a", "aac"}}));
  const std::string average =
      trimmed(output_of("ffprobe -v error -select_streams v:0 -show_entries "
                        "stream=avg_frame_rate -of csv=p=0 " +
                        quoted(phone) + " 2>/dev/null"));
  int num = 0, den = 1;
  const std::string page_rate =
      std::sscanf(average.c_str(), "%d/%d", &num, &den) == 2 && den > 0 ? fixed(double(num) / den, 2) : "30.00";
  cases.push_back(
      {"phone clip (variable rate, " + page_rate + " fps average) to mpg",
       phone,
       "convert-video",
       converted("mpg", "mpeg2video", "160x120", page_rate, 1000,
                 Json::array({{{"source_stream_index", 1}, {"codec", "mp2"}}})),
       "mpg",
       {"ffmpeg", "-i", "{in}", "-c:v", "mpeg2video", "-b:v", "1000k", "-c:a", "mp2", "-f", "mpeg", "{out}"},
       {{"ends", ends, Rule::Same}, {"frames", frames, Rule::NotLarger}, {"length", length, Rule::NearInSeconds}}});
}

}  // namespace kept_as_asked

bool kept_as_asked_cases(const std::filesystem::path& dir) {
  using namespace kept_as_asked;
  namespace fs = std::filesystem;
  std::printf("== what each job keeps, beside the ffmpeg program at the same settings\n");
  auto clip = [&](const std::string& name, const std::vector<std::string>& args) {
    const fs::path file = dir / name;
    return make_clip(file, args) ? file : fs::path();
  };
  const Fact aspect{"display aspect", display_aspect, Rule::Same};
  const Fact gif_shape{"shape (w/h)", shape, Rule::Same};
  const Fact ending{"ends", ends, Rule::Same};

  // An H.263 QCIF whose bitstream says 12:11 and whose container says 16:11 (16:9).
  const fs::path h263_plain = clip(
      "h263_plain.3gp", joined({picture("176x144", "25", 2),
                                tone(8000, 2),
                                {"-vf", "setsar=12/11", "-c:v", "h263", "-q:v", "3", "-c:a", "aac", "-ar", "8000"}}));
  const fs::path h263 = clip("h263_wide.3gp", {"-i", h263_plain.string(), "-c", "copy", "-aspect", "16:9"});
  const fs::path pal = clip("pal_wide.mkv", joined({picture("720x576", "25", 1), {"-vf", "setsar=64/45"}, kX264}));
  const fs::path narrow = clip("narrow_43.mp4", joined({picture("1280x720", "25", 0.5), {"-vf", "setsar=3/4"}, kX264}));
  const fs::path camcorder = clip("camcorder.mts", joined({picture("160x120", "25", 2),
                                                           tone(48000, 2),
                                                           kSurround,
                                                           kX264,
                                                           {"-c:a", "ac3", "-b:a", "384k", "-f", "mpegts"}}));
  const fs::path surround =
      clip("surround.mp4",
           joined({picture("160x120", "25", 2), tone(48000, 2), kSurround, kX264, {"-c:a", "aac", "-b:a", "192k"}}));
  const fs::path languages = clip(
      "languages.mkv", joined({picture("160x120", "25", 2),
                               tone(44100, 2),
                               tone(44100, 2),
                               {"-map", "0", "-map", "1", "-map", "2"},
                               kX264,
                               {"-c:a", "aac", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra"}}));
  const fs::path still = clip("still.mp4", {"-f", "lavfi", "-i", "color=c=gray:size=160x120:rate=25:duration=2", "-c:v",
                                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-crf", "51"});
  // Two pictures, at 0 s and at 15 s, each shown 1 s: a 16 s file.
  const fs::path stills =
      clip("stills_0_15.mkv",
           joined({picture("160x120", "1", 2), {"-vf", "setpts=N*15/TB", "-vsync", "passthrough"}, kX264}));
  // Every third frame left out: an average rate of 16.67, which no MPEG encoder lists.
  const fs::path variable = clip(
      "variable.mkv", joined({picture("160x120", "25", 2), {"-vf", "select='mod(n\\,3)'", "-vsync", "vfr"}, kX264}));
  const fs::path avi = clip("clock_30fps.avi", joined({picture("160x120", "30", 3), {"-c:v", "mpeg4", "-q:v", "5"}}));
  const fs::path apng = clip("animated.apng", joined({picture("160x120", "10", 1), {"-f", "apng", "-plays", "0"}}));
  const fs::path webp = dir / "animated.webp";
  const bool have_webp = make_animated_webp(dir, webp, 30);
  const fs::path long_clip =
      clip("long.mp4", joined({picture("320x240", "25", 20), tone(44100, 20), kX264, {"-c:a", "aac"}}));

  std::vector<ResultCase> cases;
  const Json h263_tracks = Json::array({aac_track(1, 27)});
  cases.push_back({"H.263 16:9 container aspect, noise reduction",
                   h263,
                   "denoise",
                   {{"engine", "ffmpeg"}, {"input_file_type", "video"}, {"format", "3gp"}},
                   "3gp",
                   {"ffmpeg", "-i", "{in}", "-c:v", "copy", "-c:a", "aac", "-ar", "8000", "{out}"},
                   {aspect}});
  cases.push_back({"H.263 16:9 container aspect, compression",
                   h263,
                   "compress-video",
                   {{"ratio", 20},
                    {"format", "3gp"},
                    {"quality", 20},
                    {"preset", "slow"},
                    {"keyframe_interval", 50},
                    {"bitrate", 127},
                    {"audio_tracks", h263_tracks},
                    {"resolution", "176x144"},
                    {"codec", "h263"}},
                   "3gp",
                   {"ffmpeg", "-i", "{in}", "-c:v", "h263", "-b:v", "127k", "-c:a", "aac", "-ar", "8000", "{out}"},
                   {aspect}});
  cases.push_back({"H.263 16:9 container aspect, to MP4",
                   h263,
                   "convert-video",
                   converted("mp4", "h264", "176x144", "25.00", 790, h263_tracks),
                   "mp4",
                   {"ffmpeg", "-i", "{in}", "-c:v", "libx264", "-b:v", "790k", "-c:a", "aac", "{out}"},
                   {aspect}});
  for (const auto& [name, file, size] : {std::tuple{"PAL 16:9 (SAR 64:45)", pal, std::string("720x576")},
                                         std::tuple{"4:3 at 1280x720 (SAR 3:4)", narrow, std::string("1280x720")}}) {
    cases.push_back({std::string(name) + " to WebM",
                     file,
                     "convert-video",
                     converted("webm", "libvpx", size, "25.00", 1000, Json::array()),
                     "webm",
                     {"ffmpeg", "-i", "{in}", "-c:v", "libvpx", "-b:v", "1000k", "{out}"},
                     {aspect}});
    int w = 0, h = 0;
    std::sscanf(size.c_str(), "%dx%d", &w, &h);
    cases.push_back({std::string(name) + " to GIF",
                     file,
                     "animated",
                     gif_request(w, h, "25.00"),
                     "gif",
                     {"ffmpeg", "-i", "{in}", "-vf", "scale=iw*sar:ih,setsar=1", "{out}"},
                     {gif_shape}});
  }
  if (have_webp) {
    const Fact webp_count{"frames", webp_frames, Rule::NotFewerOrFailed};
    cases.push_back({"animated WebP (30 frames) compressed",
                     webp,
                     "compress-image",
                     {{"ratio", 50},
                      {"quality", 50},
                      {"format", "webp"},
                      {"width", 160},
                      {"height", 120},
                      {"input_file_type", "image"}},
                     "webp",
                     webp_reference(dir, 30),
                     {webp_count}});
    cases.push_back({"animated WebP (30 frames) watermarked",
                     webp,
                     "convert-image",
                     {{"format", "webp"}, {"input_file_type", "image"}, {"watermark", page_text_watermark()}},
                     "webp",
                     webp_reference(dir, 30),
                     {webp_count}});
  }
  cases.push_back({"animated APNG (10 frames) watermarked",
                   apng,
                   "convert-image",
                   {{"format", "apng"}, {"input_file_type", "image"}, {"watermark", page_text_watermark()}},
                   "apng",
                   {"ffmpeg", "-i", "{in}", "-vf", drawtext(), "-f", "apng", "-plays", "0", "{out}"},
                   {{"frames", frames, Rule::NotFewerOrFailed}}});
  cases.push_back({"camcorder .mts (AC-3 5.1) compressed",
                   camcorder,
                   "compress-video",
                   {{"ratio", 20},
                    {"format", "ts"},
                    {"quality", 20},
                    {"preset", "slow"},
                    {"keyframe_interval", 120},
                    {"bitrate", 256},
                    {"audio_tracks", Json::array({{{"source_stream_index", 1},
                                                   {"codec", "aac"},
                                                   {"bitrate", 184},
                                                   {"sample_rate", 48000},
                                                   {"channels", 6}}})},
                    {"resolution", "160x120"},
                    {"codec", "h264"}},
                   "ts",
                   {"ffmpeg", "-i", "{in}", "-c:v", "libx264", "-b:v", "256k", "-c:a", "aac", "-b:a", "184k", "{out}"},
                   {{"channels", channels, Rule::NotFewer}}});
  cases.push_back({"pictures at 0 s and 15 s to GIF at 1 fps",
                   stills,
                   "animated",
                   gif_request(160, 120, "1"),
                   "gif",
                   {"ffmpeg", "-i", "{in}", "-vf", "fps=1", "{out}"},
                   {{"frames", frames, Rule::Same}}});
  const fs::path cut = dir / "cut_while_read.mp4";
  {
    std::error_code ec;
    fs::copy_file(long_clip, cut, fs::copy_options::overwrite_existing, ec);
  }
  // The reference reads what is left of the same file after the cut (an MP4 cut short has
  // lost its index: ffmpeg cannot open it); a "complete" made of part of the file is what
  // the user must not get, so ours is judged against a failure.
  ResultCase truncated{"input cut to a third while it is converted",
                       cut,
                       "convert-video",
                       converted("mp4", "h264", "320x240", "25.00", 1000, Json::array({aac_track(1)})),
                       "mp4",
                       {"ffmpeg", "-i", "{in}", "-c:v", "libx264", "-b:v", "1000k", "-c:a", "aac", "{out}"},
                       {{"ends", ends, Rule::Same, "failed"}}};
  truncated.on_line = truncate_at_first_progress(cut);
  cases.push_back(truncated);
  cases.push_back({"H.264 still to Theora (.ogv)",
                   still,
                   "convert-video",
                   converted("ogv", "libtheora", "160x120", "25.00", 5, Json::array()),
                   "ogv",
                   {"ffmpeg", "-i", "{in}", "-c:v", "libtheora", "-b:v", "5k", "{out}"},
                   {ending, {"length", length, Rule::NearInSeconds}}});
  add_program_stream_pair(cases, "variable-rate MKV (16.67 fps average)", variable, "16.67", false,
                          {ending, {"frames", frames, Rule::NotFewer}});
  cases.push_back({"AVI (30 fps, 90 pictures) tag rewrite",
                   avi,
                   "meta",
                   Json::object(),
                   "avi",
                   {"ffmpeg", "-i", "{in}", "-c", "copy", "-metadata", "title=New", "{out}"},
                   {{"time base", time_base, Rule::Same},
                    {"header frames", header_frames, Rule::Same},
                    {"bytes", bytes, Rule::NotLarger}}});
  cases.push_back({"two audio languages to FLV",
                   languages,
                   "convert-video",
                   converted("flv", "h264", "160x120", "25.00", 1000, Json::array({aac_track(1), aac_track(2)})),
                   "flv",
                   {"ffmpeg", "-i", "{in}", "-c:v", "libx264", "-b:v", "1000k", "-c:a", "aac", "{out}"},
                   {{"audio tracks", audio_tracks, Rule::NotFewer}, said("Warn line", "left out: flv")}});
  cases.push_back({"5.1 sound to WMV",
                   surround,
                   "convert-video",
                   converted("wmv", "mpeg4", "160x120", "25.00", 266,
                             Json::array({{{"source_stream_index", 1}, {"codec", "wmav2"}}})),
                   "wmv",
                   {"ffmpeg", "-i", "{in}", "-c:v", "mpeg4", "-b:v", "266k", "-c:a", "wmav2", "-ac", "2", "{out}"},
                   {{"channels", channels, Rule::NotFewer}, said("Warn line", "mixed down from 6")}});

  add_latest_cases(dir, cases, h263);
  add_program_stream_cases(dir, cases);

  int worse_cases = 0;
  for (const ResultCase& c : cases) {
    if (c.input.empty() || !fs::exists(c.input)) {
      std::printf("%s\n  no input (ffmpeg could not make it)\n", c.name.c_str());
      ++worse_cases;
      continue;
    }
    if (!run_result_case(c, dir)) ++worse_cases;
  }
  std::printf("== %d of %zu cases worse than the reference in some fact\n", worse_cases, cases.size());
  return true;  // a worse result is a finding the table shows, not a failure of the benchmark
}

}  // namespace nolu::bench::video
