// Audio conversion against the ffmpeg program, in the same run: a 60 s 44.1 kHz stereo
// WAV (10 s in quick mode) to MP3 192k (libmp3lame), to AAC 192k (aac) and to FLAC (the
// bit rate means nothing to FLAC, on either side). Both sides run
// as whole processes (our side is `nolu-job convert-audio`, the queue's job for that
// task), in alternating runs; the medians count. Aim: median wall time at most 0.95 of
// ffmpeg's, CPU time at most 1.02 of it.
//
//   bench_audio [runs]      runs per side and format (default 5)
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/bench_setup.h"
#include "support/side_by_side.h"

namespace {
namespace fs = std::filesystem;
namespace bench = nolu::bench;

struct Case {
  const char* name;
  const char* format;  // our task's format
  const char* extension;
  const char* ffmpeg_codec;
};

bool compare(const Case& c, const fs::path& dir, const fs::path& input, int runs) {
  const fs::path ours_out = dir / (std::string("ours.") + c.extension);
  const fs::path theirs_out = dir / (std::string("ffmpeg.") + c.extension);
  const nlohmann::json args = {{"task_id", "bench"},     {"input_path", input.string()},
                               {"output_path", ours_out.string()}, {"format", c.format},
                               {"bitrate", 192}};
  const bench::Side ours = bench::job_process("convert-audio", args.dump());
  const bench::Side theirs =
      bench::ffmpeg_side({"-i", input.string(), "-c:a", c.ffmpeg_codec, "-b:a", "192k", theirs_out.string()});
  // The job never overwrites a file (it picks another name), so the last output goes first.
  const bench::PairRuns pair = bench::run_alternating(ours, theirs, runs, [&] { fs::remove(ours_out); });
  const bench::InputInfo in = bench::describe_input(input);
  bench::print_pair(c.name, in, pair, 0.95, 1.02);
  if (!pair.ok()) return false;
  bench::TableRow row = bench::pair_row("audio", c.name, pair, in);
  row.ours_size = bench::size_text(bench::file_size_of(ours_out));
  row.theirs_size = bench::size_text(bench::file_size_of(theirs_out));
  std::printf("  output   ours %s  ffmpeg %s\n", row.ours_size.c_str(), row.theirs_size.c_str());
  bench::record_row(row);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = bench::run_count(argc, argv, 5);
  const int seconds = bench::full_or_quick(60, 10);
  const bench::TempFolder dir("audio");
  if (!dir.ok()) return 1;
  // A tone pair with a slow vibrato and some noise: content an encoder has to work on.
  const auto input = bench::make_fixture(
      dir.path(), {"input.wav",
                   {"-f", "lavfi", "-i",
                    "aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*660*t+sin(t))+0.05*(2*random(0)-1)|"
                    "0.3*sin(2*PI*550*t)+0.2*sin(2*PI*990*t)+0.05*(2*random(1)-1):s=44100:d=" +
                        std::to_string(seconds),
                    "-c:a", "pcm_s16le"}});
  bool ok = input.has_value();
  for (const Case& c : {Case{"WAV to MP3 192k", "mp3", "mp3", "libmp3lame"},
                        Case{"WAV to AAC 192k", "m4a", "m4a", "aac"}, Case{"WAV to FLAC", "flac", "flac", "flac"}})
    ok = ok && compare(c, dir.path(), *input, runs);
  return ok ? 0 : 1;
}
