/*
 * Runs the ffprobe and ffmpeg programs in a shell and turns the text they print into numbers and
 * strings. Each reader builds one command line, gets its standard output from run_command and
 * parses it line by line or as a whole; nothing is kept between calls. A command that could not be
 * started gives the same empty text as one that printed nothing, so the readers fall back to their
 * own empty answer.
 */
#include "transcode/probe_output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace nolu::transcode::testing {
namespace fs = std::filesystem;

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

double stream_span(const fs::path& file, const char* selector) {
  std::istringstream lines(run_command(std::string("ffprobe -v error -select_streams ") + selector +
                                       " -show_entries packet=pts_time,dts_time,duration_time -of csv=p=0 '" +
                                       file.string() + "'"));
  // The two ends start crossed over, so a stream without a single readable packet leaves last
  // below first and the span comes out as 0.
  double first = 1e300, last = -1e300;
  std::string line;
  while (std::getline(lines, line)) {
    // AVI packets carry only a dts, WebM ones only a pts.
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
    if (f.size() < 3) continue;
    double pts = 0, duration = 0;
    // The pts is taken first and the dts only when the pts field holds no number, as with "N/A"; a
    // packet with neither is skipped.
    if (std::sscanf(f[0].c_str(), "%lf", &pts) != 1 && std::sscanf(f[1].c_str(), "%lf", &pts) != 1) continue;
    std::sscanf(f[2].c_str(), "%lf", &duration);
    first = std::min(first, pts);
    // Packets arrive in decoding order, so the one that ends last need not be the last line.
    last = std::max(last, pts + duration);
  }
  return last > first ? last - first : 0;
}

long decoded_video_frames(const fs::path& file) {
  const std::string out = run_command(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames -of csv=p=0 '" +
      file.string() + "' 2>&1");
  char* end = nullptr;
  // With the error text merged into the output, "90\n" and "90,\n" give 90, while a message before
  // or after the number gives -1.
  const long n = std::strtol(out.c_str(), &end, 10);
  // A stream with side data (MPEG-2 video's buffer properties) ends its line with a comma.
  return end && std::string(end).find_first_not_of(" ,\n") == std::string::npos ? n : -1;
}

std::string probe_entry(const fs::path& file, const char* selector, const char* entry) {
  std::string out = run_command(std::string("ffprobe -v error -select_streams ") + selector +
                                " -show_entries stream=" + entry + " -of csv=p=0 '" + file.string() + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

std::vector<long long> decoded_frame_pts(const fs::path& file) {
  std::istringstream lines(
      run_command("ffprobe -v error -select_streams v:0 -show_entries frame=pts -of csv=p=0 '" + file.string() + "'"));
  std::vector<long long> pts;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) pts.push_back(std::atoll(line.c_str()));
  return pts;
}

std::vector<std::pair<double, double>> picture_brightness(const fs::path& file) {
  std::istringstream lines(
      run_command("ffmpeg -v error -i '" + file.string() +
                  "' -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -an -f null -"));
  std::vector<std::pair<double, double>> pictures;
  for (std::string line; std::getline(lines, line);) {
    // A time line opens a pair with brightness -1, and the YAVG line after it fills that pair in;
    // a picture without a measurement keeps the -1. The 9 skips the length of "pts_time:".
    double value = 0;
    const std::size_t at = line.find("pts_time:");
    if (at != std::string::npos && std::sscanf(line.c_str() + at + 9, "%lf", &value) == 1)
      pictures.emplace_back(value, -1.0);
    else if (!pictures.empty() && std::sscanf(line.c_str(), "lavfi.signalstats.YAVG=%lf", &value) == 1)
      pictures.back().second = value;
  }
  return pictures;
}

}  // namespace nolu::transcode::testing
