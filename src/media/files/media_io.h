// Opening user media safely.
//
// Every user file is opened with protocol_whitelist=file: FFmpeg then refuses any other
// protocol, also for references inside the file (an HLS playlist or a concat list naming
// http:// or another scheme), so reading a file never makes a network connection.
// Demuxers that open further files on their own (playlists, manifests, concat lists,
// companion files: see user_file_demuxers) are left out of the demuxers a user file may
// be read with, and image2 takes the name as one file, never as a sequence pattern
// (img%03d.png is that file, not img001.png), so reading a file never reads another; nor
// does such a name make the file an image2 one: it is read as its bytes say (an animated
// PNG so named keeps its frames).
// Only regular files (after following links) reach FFmpeg: a FIFO or a device would block
// or never end. The file is opened once without waiting and checked on its descriptor, and
// FFmpeg reads that descriptor (/proc/self/fd/N), so a name swapped after the check is never
// opened. Every open carries an interrupt (OpenInterrupt) that FFmpeg polls while it reads.
// Outputs are opened as local files only, through files::open_output_for_writing (a job's
// held output through its own descriptor; no link followed).
//
// Threads: every function may run on any number of threads at once; an opened input
// belongs to one thread at a time.
#pragma once

#include <cstdint>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/picture/picture_memory.h"

namespace nolu::media {

// An FFmpeg error code with the place it came from.
struct OpenError {
  int code = 0;      // the FFmpeg error code; AVERROR(EINVAL) for paths FFmpeg cannot take
  std::string text;  // av_strerror's text for code, or one of the texts below
};

// Texts of the failures found before or around FFmpeg.
inline constexpr const char* kNotRegularFileText = "Not a regular file";
inline constexpr const char* kOpenTimedOutText = "Timed out while reading the file";

// How long the commands that only look at a file may spend opening it and reading its
// stream information.
inline constexpr std::chrono::seconds kProbeDeadline{15};

// What may cut an open short: a deadline, a cancel check, or both. Installed as the
// input's AVFormatContext.interrupt_callback before avformat_open_input.
struct OpenInterrupt {
  // Bounds the open call it is passed to (and for open_media_input also the stream
  // information read); lifted once that call returns, so later reads of a long file are
  // not cut off. Reaching it fails the open with kOpenTimedOutText (code AVERROR_EXIT).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // True when the work was cancelled. Stays installed for the life of the returned input,
  // so av_read_frame and the like stop too (they then answer AVERROR_EXIT). It is called
  // on the thread that uses the input, often; it must be cheap and must stay callable
  // until the input is closed (capture what it reads by value or shared pointer).
  std::function<bool()> cancelled;

  // The probing commands' interrupt: a deadline kProbeDeadline from now.
  static OpenInterrupt probing();
  // A job's interrupt: its cancel check, without a deadline.
  static OpenInterrupt cancellable(std::function<bool()> cancelled);
};

// The URL FFmpeg gets for a local path: "file:" is put in front when the path could
// otherwise be read as "scheme:…".
std::string local_file_url(const std::string& path);

// The comma-separated demuxer names a user file may be opened with: every demuxer FFmpeg
// has (av_demuxer_iterate) except input devices and those that open other files (hls,
// dash, concat, imf, vobsub, mlv). Built once.
const std::string& user_file_demuxers();

// How many user inputs this process has opened (avformat_open_input) and how many of those
// opens also read the stream information (avformat_find_stream_info), the costly part of
// an open. Tests and benchmarks read them to see that a task opens its input once.
struct InputOpenCounts {
  std::uint64_t opens = 0;
  std::uint64_t stream_info_reads = 0;
};
InputOpenCounts input_open_counts();

// avformat_open_input (no forced format) followed by avformat_find_stream_info, both
// with protocol_whitelist=file and the demuxer allow-list. Refused before FFmpeg: a path
// holding a NUL byte (AVERROR(EINVAL)), a path that cannot be stat-ed (AVERROR(errno),
// e.g. "No such file or directory"), a folder ("Is a directory") and anything else that
// is not a regular file (kNotRegularFileText), and a still picture whose header promises
// more than the decoders' limit (check_picture_header's "image too large: WxH", code
// AVERROR(ENOMEM)). A demuxer left out of the allow-list answers AVERROR(EINVAL). The
// decoders that read the first pictures get the program's pixel limit (kDecoderPixelLimit).
// The stream information decodes a picture of every picture stream and keeps every stream's
// decoder until it is read: once the file is open and before that read, what it will hold
// (each picture stream's declared size in its decoder's layout times the pictures the
// decoder keeps; a still picture's by its header, which counts every entry of an icon) is
// taken from `memory` (media/picture/picture_memory.h) and given back when the read
// returns. A refusal fails the open with its text (code AVERROR(ENOMEM)); the deadline does
// not count the wait. An empty `memory` counts nothing.
Result<InputFormatPtr, OpenError> open_media_input(const std::string& path, OpenInterrupt interrupt,
                                                   const PictureMemory& memory = {});

// The descriptor of the checked file an input opened here reads (FFmpeg reads it anew
// through its /proc/self/fd name, so its offset is never moved): whatever is renamed over the
// input's name later, this is the file the job read. -1 for an input not opened here. Valid
// while the input lives; the input owns it.
int input_file_descriptor(const AVFormatContext* input);
// The size of that file as its descriptor shows it; nothing for an input not opened here or
// a descriptor that cannot be looked at.
std::optional<std::uint64_t> input_file_size(const AVFormatContext* input);

// For a thread that reads an input on a job's behalf: the input's cancel check (the
// job's, bound to the job's thread) is not called on it; set_reads_interrupted stops it.
void mark_thread_as_reading_for_another();
// Makes every read of an input opened here fail with AVERROR_EXIT on any thread
// (`interrupted` true) or lets them run again (false).
void set_reads_interrupted(AVFormatContext* input, bool interrupted);
// The same with OpenInterrupt::probing().
Result<InputFormatPtr, OpenError> open_media_input(const std::string& path);

// Whether the file opens and holds a picture stream that is not a cover (a Theora .ogg
// does, a Vorbis one does not). False when it cannot be opened.
bool has_video_stream(const std::string& path);

// Only avformat_open_input (for callers that read stream information themselves); the
// same checks and options. A deadline bounds only this call.
Result<InputFormatPtr, OpenError> open_media_input_without_probe(const std::string& path, OpenInterrupt interrupt);
Result<InputFormatPtr, OpenError> open_media_input_without_probe(const std::string& path);

struct StdioFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using StdioFilePtr = std::unique_ptr<std::FILE, StdioFileCloser>;

// Opens a user file for our own readers (the image and EXIF readers, not FFmpeg) with the
// same rule as open_media_input: only a regular file is read. The open itself cannot block
// (O_NONBLOCK: a FIFO without a writer would hold fopen for ever) and the type is checked
// on the opened descriptor, so a name swapped after a check cannot slip through. Refusals
// as open_media_input's: a NUL (AVERROR(EINVAL)), the open's errno, a folder
// (AVERROR(EISDIR)), anything else not regular (kNotRegularFileText).
Result<StdioFilePtr, OpenError> open_user_file_for_reading(const std::string& path);

// While it lives, every user file this thread opens through the functions above (FFmpeg
// inputs and our own readers alike, not a job's own held output) is remembered with the size
// and modification time its descriptor shows at the open; a duplicate of the descriptor is
// kept, so the file read is the one looked at again, even once it is deleted or another file
// is renamed over its name. A job declares one before it opens anything, and its end asks
// changed_watched_input(). Nested watches hand what they saw to the one around them.
class InputChangeWatch {
 public:
  InputChangeWatch();
  ~InputChangeWatch();
  InputChangeWatch(const InputChangeWatch&) = delete;
  InputChangeWatch& operator=(const InputChangeWatch&) = delete;

  // The path of the first input whose size or modification time is no longer what it was.
  std::optional<std::string> changed_input() const;

 private:
  struct Watched;
  friend void note_watched_input(const std::string& path, int fd);
  std::vector<Watched> inputs_;
  InputChangeWatch* previous_;
};

// The answer of this thread's innermost InputChangeWatch; nullopt without one.
std::optional<std::string> changed_watched_input();

// Opens output->pb for writing `path` as a local file (avio_open2 with
// protocol_whitelist=file). Does nothing for AVFMT_NOFILE muxers.
Result<void, OpenError> open_output_file(AVFormatContext* output, const std::string& path);

// The size of a closed output as it lies on disk (the muxer rewrites headers and
// indexes after the last packet, so the packet bytes are not the file's size); the
// fallback when the file cannot be looked at.
std::uint64_t file_size_on_disk(const std::string& path, std::uint64_t fallback);

}  // namespace nolu::media
