// The live fragmented-MP4 stream: a child `ffmpeg` transcodes one file to H.264/AAC
// fragmented MP4 on its standard output, and a worker thread hands what it writes to the
// page block by block. At most one stream runs (the stream holder); opening another stops
// the one before.
//
// Threads: a stream has one worker (owns the read block and reads the child's output) and
// one reader of the child's error output, joined by the worker. stop() may be called from
// any thread: it sets the stop flag, kills the child and joins the worker, so a stopped
// stream sends nothing more, neither a block nor an event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"

namespace nolu::process {
class RunningChild;
}

namespace nolu::player {

inline constexpr const char* kMseStreamEndEvent = "video-mse-stream-end";
inline constexpr const char* kMseStreamErrorEvent = "video-mse-stream-error";
inline constexpr std::size_t kMseReadBlockBytes = 65536;

// The child's arguments after the program path: 36 without a start offset, 38 with one
// ("-ss" and the offset with three decimals, before the input). The input is read only as
// a local file ("-protocol_whitelist file,pipe") with the demuxer our own open chose
// ("-f"), so the child never fetches an address or follows a playlist.
std::vector<std::string> mse_ffmpeg_arguments(const std::string& input_path, const std::string& demuxer,
                                              double start_seconds);

// The demuxer the child is to read `path` with, found by our own allow-listed open of user
// media (media::open_media_input_without_probe). Refused: a path that is not absolute
// ("the input path is not absolute"), anything that open refuses (not a regular file, a
// demuxer left out of the allow-list such as a playlist, an unknown format: its text), and
// an image2 input whose name the child would take as a sequence pattern.
Result<std::string> mse_input_demuxer(const std::string& path);

// The start offset of an open: `startSeconds` when given and greater than 0, else 0.
double mse_start_offset(std::optional<double> start_seconds);

// The ffmpeg program: beside the running program, then in the resource folder ("ffmpeg",
// "resources/ffmpeg", "ffmpeg/linux/ffmpeg"), each only as a regular executable file;
// else the bare name, which the child's PATH resolves.
std::string resolve_ffmpeg_executable();

struct MseStreamSinks {
  // Sends one event (name, JSON payload text) through window "main".
  std::function<void(std::string_view name, std::string payload)> emit_event;
  // Sends one block on the chunk channel; a failed send is ignored.
  std::function<Status(std::vector<std::uint8_t>)> send_chunk;
};

struct MseStreamRequest {
  std::string input_path;
  std::string ffmpeg_program;
  double start_seconds = 0;
};

// One running stream (the session the stream holder keeps). Releasing it stops it.
struct MseStream {
  MseStream(MseStreamRequest request, MseStreamSinks sinks);
  ~MseStream();
  MseStream(const MseStream&) = delete;
  MseStream& operator=(const MseStream&) = delete;

  void stop();
  // The child's pid while it runs (0 before it started or once it was reaped: tests).
  int child_pid() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

}  // namespace nolu::player
