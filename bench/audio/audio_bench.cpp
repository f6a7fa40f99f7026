// Audio conversion against the ffmpeg program, in the same run: a 60 s 44.1 kHz stereo
// WAV to MP3 192k (libmp3lame) and to AAC 192k (aac). Each side runs in a child process
// of its own, so wall time and peak memory (wait4's ru_maxrss) are measured alike; the
// best of several rounds counts. Aim: our time at most 1.10 times ffmpeg's.
//
//   bench_audio [rounds]      rounds per side and format (default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "base/log.h"
#include "support/bench_setup.h"
#include "transcode/convert_audio.h"

namespace {
namespace fs = std::filesystem;
using nolu::bench::measure_child;
using nolu::bench::Measurement;
using nolu::bench::run_ffmpeg;

Measurement run_ours(const fs::path& input, const fs::path& output, const std::string& format) {
  return measure_child([&] {
    nolu::log::Options quiet;
    quiet.to_stdout = false;
    (void)nolu::log::init(quiet);
    av_log_set_level(AV_LOG_ERROR);  // as the ffmpeg side runs
    nolu::transcode::AudioConversionRequest request;
    request.input_path = input.string();
    request.output_path = output.string();
    request.format = format;
    request.bitrate = 192.0f;
    auto details = nolu::transcode::convert_audio(request, nolu::job::JobEvents{});
    if (!details.ok()) std::fprintf(stderr, "conversion failed: %s\n", details.error().text().c_str());
    return details.ok() ? 0 : 1;
  });
}

struct Case {
  const char* name;
  const char* format;
  const char* extension;
  const char* ffmpeg_codec;
};

// The best round of each side (the least disturbed by the rest of the machine).
bool compare(const Case& c, const fs::path& dir, const fs::path& input, int rounds) {
  Measurement ours_best, theirs_best;
  for (int i = 0; i < rounds; ++i) {
    const fs::path ours_out = dir / (std::string("ours.") + c.extension);
    const fs::path theirs_out = dir / (std::string("ffmpeg.") + c.extension);
    fs::remove(ours_out);
    Measurement ours = run_ours(input, ours_out, c.format);
    Measurement theirs = run_ffmpeg({"-i", input.string(), "-c:a", c.ffmpeg_codec, "-b:a", "192k", theirs_out.string()});
    if (!ours.ok || !theirs.ok) {
      std::fprintf(stderr, "%s: %s failed\n", c.name, ours.ok ? "ffmpeg" : "our conversion");
      return false;
    }
    nolu::bench::keep_best(ours_best, ours, i == 0);
    nolu::bench::keep_best(theirs_best, theirs, i == 0);
  }
  const double ratio = ours_best.seconds / theirs_best.seconds;
  std::printf("%-22s ours %7.3f s  ffmpeg %7.3f s  ratio %5.2f %-4s  peak memory ours %6.1f MiB  ffmpeg %6.1f MiB\n",
              c.name, ours_best.seconds, theirs_best.seconds, ratio, nolu::bench::verdict(ratio <= 1.10, "(>1.10)"),
              ours_best.peak_kib / 1024.0, theirs_best.peak_kib / 1024.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = nolu::bench::count_argument(argc, argv, 3);
  const nolu::bench::TempFolder dir("audio");
  if (!dir.ok()) return 1;
  // A tone pair with a slow vibrato and some noise: content an encoder has to work on.
  const auto input = nolu::bench::make_fixture(
      dir.path(), {"input.wav",
                   {"-f", "lavfi", "-i",
                    "aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*660*t+sin(t))+0.05*(2*random(0)-1)|"
                    "0.3*sin(2*PI*550*t)+0.2*sin(2*PI*990*t)+0.05*(2*random(1)-1):s=44100:d=60",
                    "-c:a", "pcm_s16le"}});
  bool ok = input.has_value();
  std::printf("60 s 44.1 kHz stereo WAV, best of %d rounds\n", rounds);
  for (const Case& c : {Case{"WAV to MP3 192k", "mp3", "mp3", "libmp3lame"}, Case{"WAV to AAC 192k", "m4a", "m4a", "aac"}})
    ok = ok && compare(c, dir.path(), *input, rounds);
  return ok ? 0 : 1;
}
