// Animated GIF against the ffmpeg program with palettegen/paletteuse, in the same run,
// both sides as whole processes (our side is `nolu-job animated`, the queue's job) in
// alternating runs, medians counted. Three clips made with ffmpeg's sources:
//   pattern   a test pattern at its own size (480 wide, not scaled)
//   screen    a desktop recording: flat panels, text, a window sliding across and a moving
//             cursor, 1280x720 scaled to 960 wide (most pixels never change)
//   natural   a slow zoom with sensor grain, 1280x720 scaled to 480 wide (every pixel
//             changes a little)
// Printed and tabled: both commands, wall and CPU time, peak memory, file size and the
// SSIM of each GIF against its source. Aims: at most palettegen's size on the screen
// recording; on the natural clip at most its size with SSIM within 0.01.
//
//   bench_gif [runs]      runs per side (default 5; BENCH_QUICK=1: 2 s clips, 2 runs)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/bench_setup.h"
#include "support/side_by_side.h"

namespace {
namespace fs = std::filesystem;
namespace bench = nolu::bench;

struct Clip {
  std::string name;
  std::string source;  // lavfi graph, without its duration
  int fps = 15;
  int width = 480;
};

std::string duration_text() { return std::to_string(bench::full_or_quick(5, 2)); }

// The mean SSIM of `gif` against `source`. Frame i of the GIF is compared with source
// frame i: a GIF stores its times in centiseconds, and pairing by those times would put a
// GIF frame that starts a little before its source frame next to the previous one,
// measuring the clock instead of the pictures; both streams are renumbered first.
double ssim_of(const fs::path& gif, const fs::path& source, const Clip& clip) {
  const std::string fps = std::to_string(clip.fps), width = std::to_string(clip.width);
  return bench::number_after(
      bench::output_of("ffmpeg -hide_banner -nostdin -i '" + gif.string() + "' -i '" + source.string() +
                       "' -lavfi '[0:v]settb=1/" + fps + ",setpts=N,format=yuv420p[a];[1:v]fps=" + fps +
                       ",scale=" + width + ":-1:flags=lanczos,settb=1/" + fps +
                       ",setpts=N,format=yuv420p[b];[a][b]ssim' -f null - 2>&1"),
      "All:");
}

int frame_count(const fs::path& path) {
  return std::atoi(bench::output_of("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=nb_read_frames -of csv=p=0 '" + path.string() + "'")
                       .c_str());
}

bool compare(const fs::path& dir, const Clip& clip, int runs) {
  const fs::path input = dir / (clip.name + ".mp4");
  if (!bench::run_ffmpeg({"-f", "lavfi", "-i", clip.source, "-t", duration_text(), "-c:v", "libx264", "-crf", "16",
                          "-pix_fmt", "yuv420p", input.string()})
           .ok) {
    std::fprintf(stderr, "could not make the %s clip with ffmpeg\n", clip.name.c_str());
    return false;
  }
  const fs::path ours_gif = dir / (clip.name + "_ours.gif"), theirs_gif = dir / (clip.name + "_ffmpeg.gif");
  const nlohmann::json args = {{"task_id", "bench"},
                               {"input_path", input.string()},
                               {"output_path", ours_gif.string()},
                               {"format", "gif"},
                               {"width", clip.width},
                               {"frame_rate", std::to_string(clip.fps)}};
  const std::string graph = "fps=" + std::to_string(clip.fps) + ",scale=" + std::to_string(clip.width) +
                            ":-1:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse";
  const bench::PairRuns pair =
      bench::run_alternating(bench::job_process("animated", args.dump()),
                             bench::ffmpeg_side({"-i", input.string(), "-vf", graph, theirs_gif.string()}), runs,
                             [&] { fs::remove(ours_gif); });
  const bench::InputInfo in = bench::describe_input(input);
  bench::print_pair("GIF " + clip.name + ", " + std::to_string(clip.fps) + " fps, " + std::to_string(clip.width) +
                        " wide",
                    in, pair);
  if (!pair.ok()) return false;
  const auto ours_size = bench::file_size_of(ours_gif), theirs_size = bench::file_size_of(theirs_gif);
  const double ours_ssim = ssim_of(ours_gif, input, clip), theirs_ssim = ssim_of(theirs_gif, input, clip);
  std::printf("  output   ours %s  ffmpeg %s %s  SSIM ours %.4f  ffmpeg %.4f %s  frames ours %d  ffmpeg %d\n",
              bench::size_text(ours_size).c_str(), bench::size_text(theirs_size).c_str(),
              ours_size <= theirs_size ? "(ok)" : "(above palettegen)", ours_ssim, theirs_ssim,
              ours_ssim >= theirs_ssim - 0.01 ? "(ok)" : "(below the aim)", frame_count(ours_gif),
              frame_count(theirs_gif));
  bench::TableRow row = bench::pair_row("gif", clip.name + " to " + std::to_string(clip.width) + " wide", pair, in);
  row.ours_size = bench::size_text(ours_size);
  row.theirs_size = bench::size_text(theirs_size);
  row.quality = "SSIM " + bench::fixed(ours_ssim, 4) + " / " + bench::fixed(theirs_ssim, 4);
  bench::record_row(row);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = bench::run_count(argc, argv, 5);
  const bench::TempFolder dir("gif");
  if (!dir.ok()) return 1;
  const std::vector<Clip> clips = {
      {"pattern", "testsrc2=size=480x270:rate=15", 15, 480},
      {"screen",
       // Desktop, title bar, side panel and text lines; a window slides in and a cursor moves.
       "color=c=0x3a6ea5:s=1280x720:r=30[desk];"
       "color=c=0xf2f2f2:s=900x560:r=30,drawbox=x=0:y=0:w=900:h=36:c=0x2b5797:t=fill,"
       "drawbox=x=0:y=36:w=180:h=524:c=0xe1e1e1:t=fill,"
       "drawtext=text='Inbox  Drafts  Sent':x=200:y=60:fontsize=22:fontcolor=black,"
       "drawtext=text='%{eif\\:t*10\\:d} messages':x=200:y=110:fontsize=22:fontcolor=0x333333,"
       "drawbox=x=200:y=160:w=640:h=14:c=0x9a9a9a:t=fill,drawbox=x=200:y=190:w=520:h=14:c=0x9a9a9a:t=fill[window];"
       "color=c=white:s=420x260:r=30,drawbox=x=0:y=0:w=420:h=30:c=0x444444:t=fill,"
       "drawtext=text='Settings':x=12:y=6:fontsize=18:fontcolor=white[dialog];"
       "color=c=black:s=12x18:r=30[cursor];"
       "[desk][window]overlay=x=60:y=50[a];[a][dialog]overlay=x='700-t*60':y=300[b];"
       "[b][cursor]overlay=x='300+t*80':y='300+t*20'",
       15, 960},
      {"natural", "mandelbrot=s=1280x720:r=25:end_scale=0.2:end_pts=60,noise=alls=4:allf=t", 15, 480},
  };
  bool ok = true;
  for (const Clip& clip : clips) ok = compare(dir.path(), clip, runs) && ok;
  return ok ? 0 : 1;
}
