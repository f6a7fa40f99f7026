// What the app's memory does over a batch of work, in one headless session (`nolu-dev
// session`, the real command table and queue): its peak resident memory (the session's
// own rusage), its resident memory when the batch ends and a few seconds later, and its CPU.
//   - large photos (18-24 MiB decoded each) queued to WebP, PNG and JPEG at parallelism
//     8, beside cwebp, ffmpeg and cjpeg run one process a photo, 8 at once, on the same
//     files in the same run;
//   - 500 media cards of mixed files (photos, videos, sounds) in chunks of 16, as the page
//     asks for them: the top and the resident memory after each chunk;
//   - one card batch of three pictures of a megabyte or less that decode to gigabytes (EXR,
//     16-bit TIFF, an ICO holding a 16-bit PNG);
//   - four queued GIFs of 5,000 one-pixel frames on a 2000x2000 screen, whose frame stores
//     together must stay within the picture budget;
//   - small files whose headers claim huge pictures, read by the roads that run as soon as
//     a file is added (header_bombs.cpp), each run under an address-space cap.
// The window's memory after a job is bench/window's. BENCH_QUICK=1: fewer photos and cards.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory/header_bombs.h"
#include "memory/memory_common.h"
#include "support/bench_setup.h"
#include "support/session_run.h"
#include "support/side_by_side.h"

namespace {

namespace fs = std::filesystem;
using nolu::bench::available_kib;
using nolu::bench::budget_mib;
using nolu::bench::fixed;
using nolu::bench::mib_of;
using nolu::bench::put_le16;
using nolu::bench::put_le32;
using nolu::bench::SessionRun;

constexpr int kParallelism = 8;
constexpr int kSettleMs = 3000;  // "a few seconds after" the batch

void memory_row(const std::string& case_name, const std::string& reference, const std::string& ours_cpu,
                const std::string& theirs_cpu, const std::string& ratio, long ours_peak_kib, long theirs_peak_kib,
                const std::string& notes, const std::string& input, double ours_wall = -1, double theirs_wall = -1) {
  nolu::bench::TableRow r;
  r.benchmark = "memory";
  r.case_name = case_name;
  r.reference = reference;
  r.runs = 1;
  if (ours_wall >= 0) r.ours_wall = fixed(ours_wall, 2) + " s";
  if (theirs_wall >= 0) r.theirs_wall = fixed(theirs_wall, 2) + " s";
  r.ours_cpu = ours_cpu;
  r.theirs_cpu = theirs_cpu;
  r.cpu_ratio = ratio;
  r.ours_rss = nolu::bench::mib(ours_peak_kib);
  r.theirs_rss = nolu::bench::mib(theirs_peak_kib);
  r.quality = notes;
  r.input = input;
  nolu::bench::record_row(r);
}

// Processes of the reference program, one a photo, `parallelism` at once: the CPU of all,
// the highest peak of one process, the wall time of the whole.
struct PoolRun {
  bool ok = true;
  double cpu_seconds = 0;
  long peak_kib_each = 0;
  double seconds = 0;
};

PoolRun run_pool(const std::vector<std::vector<std::string>>& commands, int parallelism) {
  PoolRun run;
  const auto start = std::chrono::steady_clock::now();
  std::size_t next = 0;
  int running = 0;
  std::fflush(stdout);
  while (next < commands.size() || running > 0) {
    while (running < parallelism && next < commands.size()) {
      const std::vector<std::string>& argv = commands[next++];
      const pid_t pid = fork();
      if (pid < 0) return {false};
      if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(126);
        _exit(nolu::bench::exec_program(argv));
      }
      ++running;
    }
    int status = 0;
    rusage usage{};
    if (wait4(-1, &status, 0, &usage) <= 0) return {false};
    --running;
    run.ok = run.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpu_seconds += nolu::bench::seconds_of(usage.ru_utime) + nolu::bench::seconds_of(usage.ru_stime);
    run.peak_kib_each = std::max(run.peak_kib_each, usage.ru_maxrss);
  }
  run.seconds = nolu::bench::seconds_since(start);
  return run;
}

struct PhotoFormat {
  std::string format;     // our task's "format"
  std::string extension;  // of the outputs
  std::string reference;  // the other program, as the table names it
};

// The reference command for one photo: cwebp at our standard WebP quality, ffmpeg's PNG,
// cjpeg at our standard JPEG quality (from the photo's PPM, as cjpeg reads no JPEG).
std::vector<std::string> reference_command(const PhotoFormat& kind, const fs::path& jpeg, const fs::path& ppm,
                                           const fs::path& out) {
  if (kind.format == "webp") return {"cwebp", "-quiet", "-q", "75", jpeg.string(), "-o", out.string()};
  if (kind.format == "png")
    return {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", jpeg.string(), out.string()};
  return {"cjpeg", "-quality", "75", "-outfile", out.string(), ppm.string()};
}

nlohmann::json image_task(const fs::path& input, const fs::path& output, const std::string& format, int i) {
  return {{"type", "convert-to-image"},
          {"args",
           {{"task_id", "photo-" + std::to_string(i)},
            {"input_path", input.string()},
            {"output_path", output.string()},
            {"format", format}}}};
}

std::string submit_step(const nlohmann::json& tasks) {
  return "media_task_submit '" + nlohmann::json{{"tasks", tasks}, {"priority", "normal"}}.dump() + "'";
}

int files_in(const fs::path& folder) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

struct Photo {
  fs::path jpeg;
  fs::path ppm;
};

// `count` inputs, taking the photos in turn, each under a name of its own.
std::vector<std::pair<fs::path, const Photo*>> photo_inputs(const fs::path& dir, const std::vector<Photo>& photos,
                                                            int count) {
  std::vector<std::pair<fs::path, const Photo*>> inputs;
  for (int i = 0; i < count; ++i) {
    const Photo& photo = photos[static_cast<std::size_t>(i) % photos.size()];
    inputs.emplace_back(nolu::bench::copies_of(photo.jpeg, dir / "photos", 1, i).front(), &photo);
  }
  return inputs;
}

bool bench_photo_batch(const fs::path& dir, const std::vector<std::pair<fs::path, const Photo*>>& inputs,
                       const PhotoFormat& kind) {
  const int count = static_cast<int>(inputs.size());
  const fs::path ours_out = dir / ("ours-" + kind.format), theirs_out = dir / ("theirs-" + kind.format);
  fs::create_directories(ours_out);
  fs::create_directories(theirs_out);
  nlohmann::json tasks = nlohmann::json::array();
  std::vector<std::vector<std::string>> references;
  for (int i = 0; i < count; ++i) {
    const auto& [input, photo] = inputs[static_cast<std::size_t>(i)];
    const std::string name = "p" + std::to_string(i) + "." + kind.extension;
    tasks.push_back(image_task(input, ours_out / name, kind.format, i));
    references.push_back(reference_command(kind, input, photo->ppm, theirs_out / name));
  }
  const SessionRun ours = nolu::bench::run_session(
      dir / ("home-photos-" + kind.format),
      {"usage", submit_step(tasks), "wait_tasks", "usage", "sleep " + std::to_string(kSettleMs), "usage"},
      {{"TANVERO_TASK_PARALLELISM", std::to_string(kParallelism)}});
  const PoolRun theirs = run_pool(references, kParallelism);
  const int written = files_in(ours_out);
  if (!ours.ok || ours.usage.size() != 3 || written != count || !theirs.ok) {
    std::fprintf(stderr, "the %s photo batch failed (%d of %d written)\n", kind.format.c_str(), written, count);
    return false;
  }
  const double ours_cpu = ours.usage[1].cpu_seconds - ours.usage[0].cpu_seconds;
  const double peak = mib_of(ours.process.peak_kib), ended = mib_of(ours.usage[1].rss_kib),
               settled = mib_of(ours.usage[2].rss_kib);
  std::printf(
      "  %d photos to %s at parallelism %d: peak %.1f MiB %s, at the end %.1f MiB, %d s later %.1f MiB %s; CPU %.2f s "
      "(wall %.1f s)\n"
      "    %s one process a photo, %d at once: CPU %.2f s (wall %.1f s), peak %.1f MiB a process; CPU ratio %.3f\n",
      count, kind.format.c_str(), kParallelism, peak, nolu::bench::verdict(peak <= 1024, "(aim <= 1024: not met)"),
      ended, kSettleMs / 1000, settled, nolu::bench::verdict(settled <= 150, "(aim <= 150: not met)"), ours_cpu,
      ours.process.seconds, kind.reference.c_str(), kParallelism, theirs.cpu_seconds, theirs.seconds,
      mib_of(theirs.peak_kib_each), ours_cpu / theirs.cpu_seconds);
  memory_row(std::to_string(count) + " large photos to " + kind.format + " at parallelism 8: peak RSS of the session",
             kind.reference + ", one process a photo, 8 at once", fixed(ours_cpu, 2) + " s",
             fixed(theirs.cpu_seconds, 2) + " s", fixed(ours_cpu / theirs.cpu_seconds, 3), ours.process.peak_kib,
             theirs.peak_kib_each,
             "at the end " + fixed(ended, 1) + " MiB, " + std::to_string(kSettleMs / 1000) + " s later " +
                 fixed(settled, 1) + " MiB (aim peak <= 1024, after <= 150); the other's peak is one process's",
             "JPEGs of 2600x2300 to 3000x2700 (17-23 MiB as RGB) in turn, hard links under new names",
             ours.process.seconds, theirs.seconds);
  return true;
}

bool bench_long_session(const fs::path& dir, const std::vector<fs::path>& kinds) {
  const int cards = nolu::bench::full_or_quick(500, 96);
  std::vector<fs::path> files;
  for (int i = 0; i < cards; ++i) {
    const fs::path& file = kinds[static_cast<std::size_t>(i) % kinds.size()];
    files.push_back(nolu::bench::copies_of(file, dir / "mixed", 1, i).front());
  }
  SessionRun run = nolu::bench::run_session(dir / "home-mixed", nolu::bench::card_steps(files));
  if (!run.ok) {
    std::fprintf(stderr, "the long session failed\n");
    return false;
  }
  // Flat: the last quarter of the chunks stays within the range of the first quarter's top.
  const std::size_t chunks = run.usage.size() - 1;
  long first_quarter_top = 0, last_quarter_top = 0;
  for (std::size_t i = 1; i <= chunks; ++i) {
    if (i <= chunks / 4) first_quarter_top = std::max(first_quarter_top, run.usage[i].rss_kib);
    if (i > chunks - chunks / 4) last_quarter_top = std::max(last_quarter_top, run.usage[i].rss_kib);
  }
  const double peak = mib_of(run.process.peak_kib), after = mib_of(run.usage.back().rss_kib);
  std::printf(
      "  %d cards in chunks of 16: peak %.1f MiB %s; after the first chunk %.1f MiB, after the last %.1f MiB; top of "
      "the first quarter %.1f, of the last %.1f MiB; CPU %.2f s\n",
      cards, peak, nolu::bench::verdict(peak <= 300, "(aim <= 300: not met)"), mib_of(run.usage[1].rss_kib), after,
      mib_of(first_quarter_top), mib_of(last_quarter_top), run.usage.back().cpu_seconds - run.usage[0].cpu_seconds);
  memory_row(std::to_string(cards) + " cards in chunks of 16 (photos, videos, sounds): peak RSS of the session", "",
             fixed(run.usage.back().cpu_seconds - run.usage[0].cpu_seconds, 2) + " s", "", "", run.process.peak_kib, 0,
             "after the first chunk " + fixed(mib_of(run.usage[1].rss_kib), 1) + " MiB, after the last " +
                 fixed(after, 1) + " MiB; top of the first / last quarter " + fixed(mib_of(first_quarter_top), 1) +
                 " / " + fixed(mib_of(last_quarter_top), 1) + " MiB (aim peak <= 300, flat)",
             std::to_string(kinds.size()) + " kinds of file, hard links under new names", run.process.seconds);
  return true;
}

// An ICO of one entry holding `png` (an entry's PNG keeps its own size; 0 in the
// directory means 256 or more).
std::optional<fs::path> ico_around(const fs::path& png, const fs::path& ico) {
  std::ifstream in(png, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (body.empty()) return std::nullopt;
  std::string file;
  put_le16(file, 0), put_le16(file, 1), put_le16(file, 1);                      // reserved, icon, one entry
  file += '\0', file += '\0', file += '\0', file += '\0';                       // width, height, colours, reserved
  put_le16(file, 1), put_le16(file, 32);                                        // planes, bits
  put_le32(file, static_cast<std::uint32_t>(body.size())), put_le32(file, 22);  // size, offset
  std::ofstream(ico, std::ios::binary) << file << body;
  return ico;
}

bool bench_picture_bombs(const fs::path& dir) {
  using nolu::bench::Fixture;
  // Half floats in the file, decoded as 32-bit floats (FFmpeg's encoder takes no larger side).
  const auto exr = nolu::bench::make_fixture(
      dir, Fixture{"bomb.exr",
                   {"-f", "lavfi", "-i", "color=c=gray:s=10000x10000", "-frames:v", "1", "-pix_fmt", "gbrpf32le",
                    "-c:v", "exr", "-format", "half", "-compression", "zip16"}});
  const auto tiff =
      nolu::bench::make_fixture(dir, Fixture{"bomb.tiff",
                                             {"-f", "lavfi", "-i", "color=c=gray:s=12000x12000", "-frames:v", "1",
                                              "-pix_fmt", "rgb48le", "-compression_algo", "deflate"}});
  const auto png =
      nolu::bench::make_fixture(dir, Fixture{"entry.png",
                                             {"-f", "lavfi", "-i", "color=c=gray:s=11000x11000", "-frames:v", "1",
                                              "-pix_fmt", "rgba64be", "-compression_level", "9"}});
  const auto ico = png ? ico_around(*png, dir / "bomb.ico") : std::nullopt;
  if (!exr || !tiff || !ico) return false;
  std::string sizes;
  for (const fs::path& file : {*exr, *tiff, *ico})
    sizes += (sizes.empty() ? "" : ", ") + file.filename().string() + " " +
             fixed(static_cast<double>(fs::file_size(file)) / 1e6, 2) + " MB";
  const SessionRun run =
      nolu::bench::run_session(dir / "home-bombs", {"usage", nolu::bench::card_step({*exr, *tiff, *ico}), "usage"});
  // A refused picture is a failed card, which makes the session's exit code 1.
  if (run.usage.size() != 2) {
    std::fprintf(stderr, "the session of picture bombs failed\n");
    return false;
  }
  const double peak_mb = run.process.peak_kib * 1024.0 / 1e6;
  std::printf("  three 1 MB pictures in one card batch (%s): peak %.0f MB %s, after %.0f MB; CPU %.2f s\n",
              sizes.c_str(), peak_mb, nolu::bench::verdict(peak_mb <= 600, "(aim <= 600 MB: not met)"),
              run.usage[1].rss_kib * 1024.0 / 1e6, run.usage[1].cpu_seconds - run.usage[0].cpu_seconds);
  memory_row("three 1 MB pictures that decode to gigabytes, one card batch: peak RSS of the session", "",
             fixed(run.usage[1].cpu_seconds - run.usage[0].cpu_seconds, 2) + " s", "", "", run.process.peak_kib, 0,
             "peak " + fixed(peak_mb, 0) + " MB (aim <= 600 MB)", sizes, run.process.seconds);
  return true;
}

// A GIF of `frames` frames of one pixel each on a `side`-square screen: a few bytes a frame.
fs::path many_frame_gif(const fs::path& path, int frames, unsigned side) {
  std::string gif = "GIF89a";
  put_le16(gif, side), put_le16(gif, side);
  gif += static_cast<char>(0x80), gif += '\0', gif += '\0';  // a global table of 2 colours
  gif += std::string("\x00\x00\x00\xff\xff\xff", 6);
  gif += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loops forever
  for (int i = 0; i < frames; ++i) {
    gif += std::string("\x21\xf9\x04\x04\x02\x00\x00\x00", 8);  // 20 ms, kept under the next
    gif += ',';
    put_le16(gif, static_cast<unsigned>(i) % side), put_le16(gif, static_cast<unsigned>(i / 7) % side);
    put_le16(gif, 1), put_le16(gif, 1);
    gif += '\0';
    gif += std::string("\x02\x02\x44\x01\x00", 5);  // one pixel of colour 0, LZW
  }
  gif += ';';
  std::ofstream(path, std::ios::binary) << gif;
  return path;
}

bool bench_frame_stores(const fs::path& dir) {
  constexpr int kGifs = 4;
  const fs::path gif = many_frame_gif(dir / "frames.gif", 5000, 2000);
  // Until the frame stores share one budget, each may take the whole of it: refuse to run
  // where that could push the machine into swap or the OOM killer.
  const double worst_mib = kGifs * budget_mib() + 1024;
  if (mib_of(available_kib()) < worst_mib) {
    std::printf("  four queued 5,000-frame GIFs: skipped, %.0f MiB available and the case may take %.0f MiB\n",
                mib_of(available_kib()), worst_mib);
    return true;
  }
  const fs::path out = dir / "frames-out";
  fs::create_directories(out);
  nlohmann::json tasks = nlohmann::json::array();
  for (int i = 0; i < kGifs; ++i) {
    const fs::path input = nolu::bench::copies_of(gif, dir / "gifs", 1, i).front();
    tasks.push_back({{"type", "convert-to-animated-image"},
                     {"args",
                      {{"task_id", "frames-" + std::to_string(i)},
                       {"input_path", input.string()},
                       {"output_path", (out / ("g" + std::to_string(i) + ".png")).string()},
                       {"format", "apng"}}}});
  }
  const SessionRun run =
      nolu::bench::run_session(dir / "home-frames", {"usage", submit_step(tasks), "wait_tasks", "usage"},
                               {{"TANVERO_TASK_PARALLELISM", std::to_string(kParallelism)}});
  if (!run.process.ok || run.usage.size() != 2) {
    std::fprintf(stderr, "the session of many-frame GIFs failed\n");
    return false;
  }
  const double peak = mib_of(run.process.peak_kib), aim = nolu::bench::budget_aim_mib();
  std::printf(
      "  four queued GIFs of 5,000 frames on a 2000x2000 screen (%.0f KB each): peak %.1f MiB %s; %d written\n",
      static_cast<double>(fs::file_size(gif)) / 1e3, peak,
      nolu::bench::verdict(peak <= aim, ("(aim <= the budget + 300 MB, " + fixed(aim, 0) + " MiB: not met)").c_str()),
      files_in(out));
  memory_row("four queued GIFs of 5,000 one-pixel frames on a 2000x2000 screen: peak RSS of the session", "",
             fixed(run.usage[1].cpu_seconds - run.usage[0].cpu_seconds, 2) + " s", "", "", run.process.peak_kib, 0,
             "aim <= the budget (" + fixed(budget_mib(), 0) + " MiB) + 300 MB",
             "frames.gif, hand-written, " + fixed(static_cast<double>(fs::file_size(gif)) / 1e3, 0) + " KB",
             run.process.seconds);
  return true;
}

// The photos of the batches, 2600x2300 to 3000x2700: 17-23 MiB as RGB, 23-31 MiB as RGBA;
// each with its PPM for cjpeg.
std::optional<std::vector<Photo>> make_photos(const fs::path& dir) {
  std::vector<Photo> photos;
  const std::vector<std::string> sizes = {"2600x2300", "2800x2500", "3000x2700", "2700x2400"};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = "photo" + std::to_string(i);
    const auto jpeg = nolu::bench::make_fixture(dir, nolu::bench::photo_fixture(name + ".jpg", sizes[i]));
    const auto ppm = jpeg ? nolu::bench::make_fixture(dir, {name + ".ppm", {"-i", jpeg->string()}}) : std::nullopt;
    if (!jpeg || !ppm) return std::nullopt;
    photos.push_back({*jpeg, *ppm});
  }
  return photos;
}

bool bench_photo_batches(const fs::path& dir) {
  const std::vector<PhotoFormat> kinds = {PhotoFormat{"webp", "webp", "cwebp"}, PhotoFormat{"png", "png", "ffmpeg"},
                                          PhotoFormat{"jpg", "jpg", "cjpeg"}};
  if (std::none_of(kinds.begin(), kinds.end(),
                   [](const PhotoFormat& kind) { return nolu::bench::case_wanted("photos-" + kind.format); }))
    return true;
  const auto photos = make_photos(dir);
  if (!photos) return false;
  const auto inputs = photo_inputs(dir, *photos, nolu::bench::full_or_quick(1000, 48));
  bool ok = true;
  for (const PhotoFormat& kind : kinds)
    if (nolu::bench::case_wanted("photos-" + kind.format)) ok = bench_photo_batch(dir, inputs, kind) && ok;
  return ok;
}

// The long session's files: a 12 MP photo, a baseline and a progressive JPEG, a 1080p
// clip with sound, an MP3.
bool bench_mixed_cards(const fs::path& dir) {
  using nolu::bench::Fixture;
  auto made = [&](const Fixture& f) { return nolu::bench::make_fixture(dir, f); };
  const auto twelve = made(nolu::bench::photo_fixture("photo12mp.jpg", "4000x3000"));
  const auto baseline = made(nolu::bench::photo_fixture("baseline.jpg", "2560x1600"));
  const auto clip = made({"clip.mp4",
                          {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:d=3", "-f", "lavfi", "-i", "sine=d=3", "-c:v",
                           "libx264", "-pix_fmt", "yuv420p", "-shortest"}});
  const auto sound = made({"sound.mp3", {"-f", "lavfi", "-i", "sine=d=5", "-ac", "2"}});
  if (!twelve || !clip || !baseline || !sound) return false;
  const auto progressive = nolu::bench::progressive_copy(*baseline, dir / "progressive.jpg");
  if (!progressive) return false;
  return bench_long_session(dir, {*twelve, *baseline, *progressive, *clip, *sound});
}

}  // namespace

// Cases (BENCH_CASES picks some): photos-webp photos-png photos-jpg cards-500 picture-bombs
// frame-stores icon-bomb rle-batch.
int main() {
  const nolu::bench::TempFolder dir("memory");
  if (!dir.ok()) return 1;
  using nolu::bench::case_wanted;
  std::printf(
      "== memory: photo batches, a long session of cards, pictures that decode to gigabytes, frame stores, small "
      "files whose headers claim huge pictures\n");
  bool ok = bench_photo_batches(dir.path());
  if (case_wanted("cards-500")) ok = bench_mixed_cards(dir.path()) && ok;
  if (case_wanted("picture-bombs")) ok = bench_picture_bombs(dir.path()) && ok;
  if (case_wanted("frame-stores")) ok = bench_frame_stores(dir.path()) && ok;
  if (case_wanted("icon-bomb")) ok = nolu::bench::bench_icon_bomb(dir.path()) && ok;
  if (case_wanted("rle-batch")) ok = nolu::bench::bench_run_length_batch(dir.path()) && ok;
  return ok ? 0 : 1;
}
