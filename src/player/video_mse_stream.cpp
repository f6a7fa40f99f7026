/*
 * Runs an ffmpeg child over one local file and passes its standard output on in blocks, followed
 * by one closing event for success or failure. The constructor starts a thread on which a Worker
 * checks the input, builds the arguments, starts the child and pumps its output. The handle and
 * the worker meet only in Shared, which carries the stop flag and the child. stop() has to set the
 * flag before it kills, because the worker reads the flag to tell a requested end from a real one.
 */
#include "player/video_mse_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/log.h"
#include "base/log_escape.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "ipc/json.h"
#include "media/files/media_io.h"
#include "player/log_targets.h"

namespace nolu::player {

// State held jointly by the MseStream handle and its worker. The flag is atomic so that the pump
// can test it around each read without taking the mutex.
struct MseStream::Shared {
  std::atomic<bool> stop{false};
  std::mutex mutex;  // guards child
  std::shared_ptr<process::RunningChild> child;
};

namespace {

// Formats with to_chars, which ignores the locale, so the decimal separator is a point whatever
// the system language: 12.5 becomes "12.500". A value too long for the buffer falls back to
// "0.000".
std::string three_decimals(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0.000");
}

// Only for the log line: quotes inside an argument are not escaped here, and run() passes the
// whole text through log::escaped. The child gets the argument vector itself.
std::string quoted_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + args[i] + "\"";
  }
  return out + "]";
}

// stat follows symbolic links, so a link to an executable file counts. The regular-file test is
// needed because directories usually pass X_OK as well.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

class Worker {
 public:
  Worker(MseStreamRequest request, MseStreamSinks sinks, std::shared_ptr<MseStream::Shared> shared)
      : request_(std::move(request)), sinks_(std::move(sinks)), shared_(std::move(shared)) {}

  void run() {
    // The child would read whatever it is given (an address, a playlist, a FIFO): it only
    // starts on a file our own open accepted, with the demuxer that open found.
    auto demuxer = mse_input_demuxer(request_.input_path);
    if (!demuxer.ok()) return finish(kMseStreamErrorEvent, "[MSE_STREAM] input refused: " + demuxer.error());
    const auto args = mse_ffmpeg_arguments(request_.input_path, *demuxer, request_.start_seconds);
    log::info(kCommandsLogTarget, "[MSE_STREAM] live transcode params: input_path={} seek_seconds={} ffmpeg_args={}",
              log::escaped(request_.input_path), three_decimals(request_.start_seconds),
              log::escaped(quoted_list(args)));
    std::vector<std::string> argv{request_.ffmpeg_program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto started = process::start(argv);
    if (!started) return finish(kMseStreamErrorEvent, "[MSE_STREAM] failed to start ffmpeg: " + started.error());
    std::shared_ptr<process::RunningChild> child = std::move(*started);
    {
      // From here stop() can kill the child. A stop() that came earlier found no child, but it had
      // already set the flag, which pump() tests before its first read, so the child is still
      // killed.
      std::lock_guard lock(shared_->mutex);
      shared_->child = child;
    }
    std::string stderr_text;
    // Error output is drained on its own thread: if nobody read it, a full pipe would block the
    // child and its standard output would stall too. stderr_text belongs to this thread until it
    // is joined.
    std::thread stderr_reader([&child, &stderr_text] {
      std::string text = child->read_all_stderr();
      stderr_text = text::is_valid_utf8(text) ? std::move(text) : std::string();
    });
    pump(*child, stderr_reader, stderr_text);
    // pump() has already joined the reader unless it returned because of a stop. The join must
    // come before stderr_text and child go out of scope, as the thread refers to both.
    if (stderr_reader.joinable()) stderr_reader.join();
    std::lock_guard lock(shared_->mutex);
    shared_->child.reset();
  }

 private:
  bool stopped() const { return shared_->stop.load(); }

  // Sends the stream's one closing event, unless the stream was stopped meanwhile.
  void finish(const char* event, const std::string& payload) {
    if (stopped()) return;
    sinks_.emit_event(event, ipc::write_json(ipc::Json(payload)));
  }

  // Reads until stop, read error or end of output. Each of these paths waits for the child, so no
  // zombie process is left, and the failure paths join the reader before they use stderr_text.
  void pump(process::RunningChild& child, std::thread& stderr_reader, std::string& stderr_text) {
    std::vector<std::uint8_t> block(kMseReadBlockBytes, 0);
    while (true) {
      if (stopped()) {
        child.kill();
        child.wait();
        return;
      }
      const long n = child.read_stdout(block.data(), block.size());
      // Saved at once, since later calls may overwrite errno before the message is built.
      const int read_errno = errno;
      // A stop during the read discards the block; the next pass takes the kill branch above.
      if (stopped()) continue;
      if (n > 0) {
        (void)sinks_.send_chunk(std::vector<std::uint8_t>(block.begin(), block.begin() + n));
        continue;
      }
      if (n < 0) {
        child.kill();
        child.wait();
        stderr_reader.join();
        std::string message = "[MSE_STREAM] read stdout failed: " + std::string(std::strerror(read_errno));
        if (!stderr_text.empty()) message += " | ffmpeg: " + stderr_text;
        return finish(kMseStreamErrorEvent, message);
      }
      // End of output alone does not mean success, because a crashed child closes its pipe as
      // well. The exit status decides between the end event and the error event.
      const process::Outcome outcome = child.wait();
      stderr_reader.join();
      if (outcome.success()) return finish(kMseStreamEndEvent, "eos");
      return finish(kMseStreamErrorEvent, failed_child_text(outcome, stderr_text));
    }
  }

  // Exit code 1 with "Invalid data" on the error output gives "[MSE_STREAM] ffmpeg exited with
  // status 1 | ffmpeg: Invalid data". A non-zero signal takes precedence over the exit code.
  static std::string failed_child_text(const process::Outcome& outcome, const std::string& stderr_text) {
    std::string message = outcome.signal
                              ? "[MSE_STREAM] ffmpeg ended by signal " + std::to_string(outcome.signal)
                              : "[MSE_STREAM] ffmpeg exited with status " + std::to_string(outcome.exit_code);
    const std::string_view detail = text::trim(stderr_text);
    if (!detail.empty()) message += " | ffmpeg: " + std::string(detail);
    return message;
  }

  MseStreamRequest request_;
  MseStreamSinks sinks_;
  std::shared_ptr<MseStream::Shared> shared_;
};

}  // namespace

std::vector<std::string> mse_ffmpeg_arguments(const std::string& input_path, const std::string& demuxer,
                                              double start_seconds) {
  std::vector<std::string> args{"-hide_banner", "-loglevel", "error"};
  // ffmpeg applies options to the next file named, so "-ss" placed before "-i" seeks in the input
  // rather than decoding and discarding up to the offset.
  if (start_seconds > 0) {
    args.emplace_back("-ss");
    args.push_back(three_decimals(start_seconds));
  }
  // The order matters here: the first "-f" names the demuxer because it precedes "-i", while the
  // second one, after the input, selects the MP4 output. The final "-" is standard output, which
  // the worker reads.
  const std::vector<std::string> rest{"-protocol_whitelist",
                                      "file,pipe",
                                      "-f",
                                      demuxer,
                                      "-i",
                                      input_path,
                                      "-fflags",
                                      "+genpts",
                                      "-avoid_negative_ts",
                                      "make_zero",
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "ultrafast",
                                      "-tune",
                                      "zerolatency",
                                      "-profile:v",
                                      "baseline",
                                      "-level:v",
                                      "3.1",
                                      "-g",
                                      "30",
                                      "-pix_fmt",
                                      "yuv420p",
                                      "-c:a",
                                      "aac",
                                      "-b:a",
                                      "128k",
                                      "-movflags",
                                      "+frag_keyframe+empty_moov+default_base_moof",
                                      "-f",
                                      "mp4",
                                      "-"};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

Result<std::string> mse_input_demuxer(const std::string& path) {
  if (path.empty() || path.front() != '/') return err("the input path is not absolute");
  auto input = media::open_media_input_without_probe(path);
  if (!input.ok()) return err(input.error().text);
  std::string demuxer = (*input)->iformat->name;
  // The command-line image2 reader takes "%d" in a name as a sequence of other files.
  if (demuxer == "image2" && path.find('%') != std::string::npos)
    return err("an image name with \"%\" would be read as a sequence");
  return demuxer;
}

double mse_start_offset(std::optional<double> start_seconds) {
  // A NaN offset fails the comparison and so becomes 0, like a negative one.
  if (start_seconds && *start_seconds > 0) return *start_seconds;
  return 0.0;
}

std::string resolve_ffmpeg_executable() {
  // The first match wins, so the order of insertion is the order of preference. A folder that
  // cannot be determined just adds no candidates.
  std::vector<std::filesystem::path> candidates;
  if (auto dir = paths::executable_dir(); dir.ok()) candidates.push_back(*dir / "ffmpeg");
  if (auto res = paths::resource_dir(); res.ok()) {
    candidates.push_back(*res / "ffmpeg");
    candidates.push_back(*res / "resources" / "ffmpeg");
    candidates.push_back(*res / "ffmpeg" / "linux" / "ffmpeg");
  }
  for (const auto& candidate : candidates)
    if (is_executable_file(candidate)) return candidate.string();
  return "ffmpeg";
}

MseStream::MseStream(MseStreamRequest request, MseStreamSinks sinks) : shared_(std::make_shared<Shared>()) {
  worker_ = std::thread([worker = std::make_shared<Worker>(std::move(request), std::move(sinks), shared_)] {
    // An exception that left the thread function would terminate the whole program, so it is
    // logged here instead.
    try {
      worker->run();
    } catch (const std::exception& e) {
      log::error(kCommandsLogTarget, "[MSE_STREAM] worker ended by an exception: {}", e.what());
    }
  });
}

MseStream::~MseStream() { stop(); }

void MseStream::stop() {
  // The flag goes first: the kill ends the worker's read, and the worker must then see a stop, not
  // a failure to report.
  shared_->stop.store(true);
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->child) shared_->child->kill();
  }
  // Joined after the mutex is released, because run() takes the same mutex at its end and would
  // otherwise deadlock with this join. A later call finds nothing to join.
  if (worker_.joinable()) worker_.join();
}

int MseStream::child_pid() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->child ? shared_->child->pid() : 0;
}

}  // namespace nolu::player
