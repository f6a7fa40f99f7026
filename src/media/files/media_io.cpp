#include "media/files/media_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "base/held_file.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/picture/image_info.h"
#include "media/decode/video_decoding.h"
#include "media/picture/image_pixels.h"
#include "media/picture/still_header.h"

namespace nolu::media {

// Remembers the opened user file in this thread's InputChangeWatch, when there is one.
void note_watched_input(const std::string& path, int fd);

namespace {

constexpr const char* kLocalOnly = "file";

// Demuxers that open files of their own: playlists and manifests (hls, dash, imf), lists
// (concat) and companion files found beside the named one (vobsub's .sub, mlv's .m00…).
constexpr std::array<std::string_view, 6> kDemuxersOpeningOtherFiles = {"hls", "dash",   "concat",
                                                                        "imf", "vobsub", "mlv"};

OpenError open_error(int code) { return OpenError{code, av_error_text(code)}; }
Err<OpenError> open_failure(OpenError error) { return Err<OpenError>{std::move(error)}; }
Err<OpenError> open_failure(int code) { return open_failure(open_error(code)); }

bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// FFmpeg takes "name:" as a protocol when the name is only letters, digits, "+", "-"
// and "." (and no "/" comes first).
bool looks_like_scheme(const std::string& path) {
  auto colon = path.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = path[i];
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                   c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

bool allowed_for_user_files(const AVInputFormat* format) {
  if (format->priv_class && AV_IS_INPUT_DEVICE(format->priv_class->category)) return false;
  for (std::string_view denied : kDemuxersOpeningOtherFiles)
    if (format->name == denied) return false;
  return true;
}

std::string descriptor_url(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The checked file, open without waiting (a FIFO would block open(2), and no interrupt wakes
// that): only a regular file (links followed) goes on, a folder keeps the text FFmpeg itself
// gives it. FFmpeg then reads this very file through /proc/self/fd, so a name swapped after
// the check is never opened. An output a job holds (files::HeldFile) is read through its own
// descriptor.
// Under a files::InputHold a path opened before is opened again through the held
// descriptor, and a first open is kept there: a job's readers all read one file.
Result<int, OpenError> open_checked_user_file(const std::string& path) {
  if (holds_nul(path)) return open_failure(AVERROR(EINVAL));
  const int held = files::held_input_descriptor(path);
  const std::string name = held >= 0 ? descriptor_url(held) : files::descriptor_path(path);
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return open_failure(AVERROR(errno));
  struct stat st {};
  std::optional<OpenError> refusal;
  if (::fstat(fd, &st) != 0) refusal = open_error(AVERROR(errno));
  else if (S_ISDIR(st.st_mode)) refusal = open_error(AVERROR(EISDIR));
  else if (!S_ISREG(st.st_mode)) refusal = OpenError{AVERROR(EINVAL), kNotRegularFileText};
  // Reads of a regular file never wait anyway; the flag only mattered for the open.
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) refusal = open_error(AVERROR(errno));
  if (refusal) {
    ::close(fd);
    return open_failure(std::move(*refusal));
  }
  if (files::descriptor_path(path) == path) {
    note_watched_input(path, fd);
    files::keep_held_input(path, fd);
  }
  return fd;
}

thread_local InputChangeWatch* t_input_watch = nullptr;

// What the interrupt callback reads; owned by the input's deleter once the open succeeds.
struct InterruptState {
  ~InterruptState() {
    if (file_fd >= 0) ::close(file_fd);
  }
  int file_fd = -1;  // the checked file FFmpeg reads through /proc/self/fd; closed after the input
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::function<bool()> cancelled;
  bool deadline_reached = false;
  // Set by the job that hands reading to a helper thread, to end a read in progress.
  std::atomic<bool> reads_interrupted{false};
};

// The cancel check is the job's and is called on the job's thread only; a read-ahead
// thread is stopped through `reads_interrupted` instead.
thread_local bool t_reading_for_another_thread = false;

int interrupt_requested(void* opaque) {
  auto* state = static_cast<InterruptState*>(opaque);
  if (state->reads_interrupted.load(std::memory_order_relaxed)) return 1;
  if (t_reading_for_another_thread) return 0;
  if (state->deadline && std::chrono::steady_clock::now() >= *state->deadline) {
    state->deadline_reached = true;
    return 1;
  }
  return state->cancelled && state->cancelled() ? 1 : 0;
}

Err<OpenError> interrupted_or(const InterruptState& state, int code) {
  if (state.deadline_reached) return open_failure(OpenError{AVERROR_EXIT, kOpenTimedOutText});
  return open_failure(code);
}

// image2 claims a name holding a sequence pattern ("%03d") or glob characters by the
// name alone, ahead of the demuxers that read the bytes: an animated PNG or a GIF so
// named would be read as one still picture. Such a name is probed as if it held none of
// them, and the demuxer found is the one opened.
bool name_may_claim_image2(const std::string& path) { return path.find_first_of("%*?{") != std::string::npos; }

std::string neutral_probe_name(std::string path) {
  for (char& c : path)
    if (std::string_view("%*?[]{}").find(c) != std::string_view::npos) c = '_';
  return path;
}

struct AvioCloser {
  void operator()(AVIOContext* pb) const { avio_closep(&pb); }
};

// The demuxer for the bytes of the file at `url`, probed as avformat_open_input would with
// the user's name `path` as the hint (the descriptor's name has no extension). Fails with
// FFmpeg's code.
Result<const AVInputFormat*, int> demuxer_by_content(const std::string& url, const std::string& path,
                                                     const AVIOInterruptCB& interrupt) {
  Dictionary options;
  options.set("protocol_whitelist", kLocalOnly);
  AVIOContext* raw = nullptr;
  int ret = avio_open2(&raw, url.c_str(), AVIO_FLAG_READ, &interrupt, options.address());
  if (ret < 0) return Err{ret};
  std::unique_ptr<AVIOContext, AvioCloser> pb(raw);
  const AVInputFormat* format = nullptr;
  const std::string hint = name_may_claim_image2(path) ? neutral_probe_name(path) : path;
  ret = av_probe_input_buffer2(pb.get(), &format, hint.c_str(), nullptr, 0, 0);
  if (ret < 0) return Err{ret};
  return format;
}

// The checked file as a stdio stream of its own, for our header readers: a second descriptor
// of the file, whose offset it shares; FFmpeg opens the file anew through /proc/self/fd and
// reads from its own. Null when no descriptor is left.
StdioFilePtr header_stream(int file_fd) {
  const int copy = ::fcntl(file_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  StdioFilePtr file(::fdopen(copy, "rb"));
  if (!file) ::close(copy);
  return file;
}

// A still picture that would decode past the limit is refused from its header, before any
// decoder allocates it; one that passes gives its header for the stream probe's price.
Result<std::optional<StillHeader>> check_picture_size(int file_fd, const std::string& path) {
  StdioFilePtr file = header_stream(file_fd);
  if (!file) return std::optional<StillHeader>();
  NOLU_TRY(check_picture_header(file.get(), path));
  const auto format = still_format_of_file(file.get(), path);
  if (!format) return std::optional<StillHeader>();
  return read_still_header(file.get(), *format);
}

// What avformat_find_stream_info holds at most while it reads the first pictures: for each
// picture stream, the pictures its decoder keeps (it keeps every stream's decoder open until
// it returns), each of the stream's declared size in the layout its decoder gives. A stream
// whose size is not declared before decoding is priced by a header instead: a still
// picture's by the file's, whose figure counts every picture of the file (an icon's
// entries), a cover's by its own bytes'.
struct StreamProbeCost {
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;  // of the largest picture, for the refusal
  std::uint32_t height = 0;
};

// A cover an audio file carries (an MP3's, an MP4's) declares no size before it is decoded,
// but its bytes are at hand from the open: their header tells it.
std::optional<StillHeader> attached_picture_header(const AVStream* stream) {
  const AVPacket& cover = stream->attached_pic;
  if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || !cover.data || cover.size <= 0) return std::nullopt;
  StdioFilePtr file(::fmemopen(cover.data, static_cast<std::size_t>(cover.size), "rb"));
  if (!file) return std::nullopt;
  const auto format = still_format_of_file(file.get(), "");
  if (!format) return std::nullopt;
  return read_still_header(file.get(), *format);
}

// One picture stream's part: its decoder's pictures and the size of one.
struct StreamPictures {
  std::uint64_t bytes = 0;
  std::uint64_t one = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::optional<StreamPictures> stream_pictures(const AVStream* stream) {
  const AVCodecParameters* codec = stream->codecpar;
  if (codec->codec_type != AVMEDIA_TYPE_VIDEO) return std::nullopt;
  if (codec->width > 0 && codec->height > 0) {
    const std::uint64_t one =
        decoded_picture_bytes(static_cast<AVPixelFormat>(codec->format), codec->width, codec->height);
    return StreamPictures{one * decoder_pictures_held(codec->codec_id), one, static_cast<std::uint32_t>(codec->width),
                          static_cast<std::uint32_t>(codec->height)};
  }
  const auto cover = attached_picture_header(stream);
  if (!cover) return std::nullopt;
  return StreamPictures{cover->all_decoded_bytes(), cover->decoded_bytes(), cover->width, cover->height};
}

StreamProbeCost stream_probe_cost(const AVFormatContext* input, const std::optional<StillHeader>& header) {
  StreamProbeCost cost;
  std::uint64_t largest = 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const auto pictures = stream_pictures(input->streams[i]);
    if (!pictures) continue;
    cost.bytes += pictures->bytes;
    if (pictures->one > largest) {
      largest = pictures->one;
      cost.width = pictures->width;
      cost.height = pictures->height;
    }
  }
  if (header && header->all_decoded_bytes() > cost.bytes) {
    cost.bytes = header->all_decoded_bytes();
    cost.width = header->width;
    cost.height = header->height;
  }
  return cost;
}

// The decoders avformat_find_stream_info opens to read the first pictures, one per stream,
// get the program's pixel limit: FFmpeg's own default lets one picture take gigabytes.
class StreamInfoOptions {
 public:
  explicit StreamInfoOptions(unsigned streams) : options_(streams, nullptr) {
    for (AVDictionary*& options : options_) av_dict_set_int(&options, "max_pixels", kDecoderPixelLimit, 0);
  }
  ~StreamInfoOptions() {
    for (AVDictionary*& options : options_) av_dict_free(&options);
  }
  StreamInfoOptions(const StreamInfoOptions&) = delete;
  StreamInfoOptions& operator=(const StreamInfoOptions&) = delete;
  AVDictionary** get() { return options_.empty() ? nullptr : options_.data(); }

 private:
  std::vector<AVDictionary*> options_;
};

int read_stream_info(AVFormatContext* input) {
  StreamInfoOptions options(input->nb_streams);
  return avformat_find_stream_info(input, options.get());
}

// image2 takes the codec of a picture its bytes do not name (a TGA) from the file's name,
// and the descriptor's name FFmpeg reads has no extension: the user's name tells it instead.
void name_image2_codec(AVFormatContext* context, const AVInputFormat* format, const std::string& path) {
  if (std::string_view(format->name) != "image2") return;
  const AVOutputFormat* image2 = av_guess_format("image2", nullptr, nullptr);
  if (!image2) return;
  const AVCodecID codec = av_guess_codec(image2, nullptr, path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
  if (codec != AV_CODEC_ID_NONE) context->video_codec_id = codec;
}

enum class Probe { StreamInfo, None };

std::atomic<std::uint64_t> g_opens{0};
std::atomic<std::uint64_t> g_stream_info_reads{0};

// The stream probe's pictures come from `memory` before it decodes any, and go back once it
// returned. The deadline bounds reading, not the wait for memory: it moves on by the wait.
Result<PictureHold, OpenError> hold_stream_probe_memory(const AVFormatContext* input,
                                                        const std::optional<StillHeader>& header,
                                                        const PictureMemory& memory, InterruptState& state) {
  const StreamProbeCost cost = stream_probe_cost(input, header);
  if (!memory || cost.bytes == 0) return PictureHold();
  const auto asked = std::chrono::steady_clock::now();
  auto hold = take_picture_memory(memory, cost.bytes, cost.width, cost.height);
  if (!hold.ok()) return open_failure(OpenError{AVERROR(ENOMEM), hold.error()});
  if (state.deadline) *state.deadline += std::chrono::steady_clock::now() - asked;
  return std::move(*hold);
}

Result<InputFormatPtr, OpenError> open_user_file(const std::string& path, OpenInterrupt interrupt, Probe probe,
                                                 const PictureMemory& memory) {
  auto checked = open_checked_user_file(path);
  if (!checked.ok()) return open_failure(checked.error());
  auto state = std::make_shared<InterruptState>();
  state->file_fd = *checked;
  std::optional<StillHeader> header;
  if (probe == Probe::StreamInfo) {
    auto fits = check_picture_size(state->file_fd, path);
    if (!fits.ok()) return open_failure(OpenError{AVERROR(ENOMEM), fits.error()});
    header = std::move(*fits);
  }
  const std::string url = descriptor_url(state->file_fd);
  state->deadline = interrupt.deadline;
  state->cancelled = std::move(interrupt.cancelled);
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return open_failure(AVERROR(ENOMEM));
  raw->interrupt_callback = AVIOInterruptCB{interrupt_requested, state.get()};

  Dictionary options;
  options.set("protocol_whitelist", kLocalOnly);
  options.set("format_whitelist", user_file_demuxers());
  options.set("pattern_type", "none");
  auto format = demuxer_by_content(url, path, raw->interrupt_callback);
  if (!format.ok()) {
    avformat_free_context(raw);
    return interrupted_or(*state, format.error());
  }
  name_image2_codec(raw, *format, path);
  // On failure avformat_open_input frees the context itself.
  g_opens.fetch_add(1, std::memory_order_relaxed);
  int ret = avformat_open_input(&raw, url.c_str(), *format, options.address());
  if (ret < 0) return interrupted_or(*state, ret);
  InputFormatPtr input(raw, InputFormatDeleter{state});

  if (probe == Probe::StreamInfo) {
    auto held = hold_stream_probe_memory(input.get(), header, memory, *state);
    if (!held.ok()) return open_failure(held.error());
    g_stream_info_reads.fetch_add(1, std::memory_order_relaxed);
    ret = read_stream_info(input.get());
    if (ret < 0) return interrupted_or(*state, ret);
  }
  state->deadline.reset();
  return input;
}

}  // namespace

int input_file_descriptor(const AVFormatContext* input) {
  if (!input || input->interrupt_callback.callback != interrupt_requested || !input->interrupt_callback.opaque)
    return -1;
  return static_cast<const InterruptState*>(input->interrupt_callback.opaque)->file_fd;
}

std::optional<std::uint64_t> input_file_size(const AVFormatContext* input) {
  const int fd = input_file_descriptor(input);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

Result<StdioFilePtr, OpenError> open_user_file_for_reading(const std::string& path) {
  auto checked = open_checked_user_file(path);
  if (!checked.ok()) return open_failure(checked.error());
  const int fd = *checked;
  StdioFilePtr file(::fdopen(fd, "rb"));
  if (!file) {
    const int code = errno;
    ::close(fd);
    return open_failure(AVERROR(code));
  }
  return file;
}

struct InputChangeWatch::Watched {
  int fd;
  std::string path;
  off_t size;
  timespec modified;
};

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

void note_watched_input(const std::string& path, int fd) {
  if (!t_input_watch) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) return;
  t_input_watch->inputs_.push_back(InputChangeWatch::Watched{kept, path, info.st_size, info.st_mtim});
}

InputChangeWatch::InputChangeWatch() : previous_(t_input_watch) { t_input_watch = this; }

InputChangeWatch::~InputChangeWatch() {
  t_input_watch = previous_;
  if (previous_) {
    for (Watched& watched : inputs_) previous_->inputs_.push_back(std::move(watched));
    return;
  }
  for (const Watched& watched : inputs_) ::close(watched.fd);
}

std::optional<std::string> InputChangeWatch::changed_input() const {
  for (const Watched& watched : inputs_) {
    struct stat info {};
    if (::fstat(watched.fd, &info) != 0 || info.st_size != watched.size || !same_time(info.st_mtim, watched.modified))
      return watched.path;
  }
  return std::nullopt;
}

std::optional<std::string> changed_watched_input() {
  return t_input_watch ? t_input_watch->changed_input() : std::nullopt;
}

InputOpenCounts input_open_counts() {
  return InputOpenCounts{g_opens.load(std::memory_order_relaxed), g_stream_info_reads.load(std::memory_order_relaxed)};
}

void mark_thread_as_reading_for_another() { t_reading_for_another_thread = true; }

void set_reads_interrupted(AVFormatContext* input, bool interrupted) {
  if (input->interrupt_callback.callback != interrupt_requested || !input->interrupt_callback.opaque) return;
  static_cast<InterruptState*>(input->interrupt_callback.opaque)->reads_interrupted.store(interrupted);
}

OpenInterrupt OpenInterrupt::probing() { return OpenInterrupt{std::chrono::steady_clock::now() + kProbeDeadline, {}}; }

OpenInterrupt OpenInterrupt::cancellable(std::function<bool()> cancelled) {
  return OpenInterrupt{std::nullopt, std::move(cancelled)};
}

std::string local_file_url(const std::string& path) { return looks_like_scheme(path) ? "file:" + path : path; }

const std::string& user_file_demuxers() {
  static const std::string names = [] {
    std::string joined;
    void* cursor = nullptr;
    while (const AVInputFormat* format = av_demuxer_iterate(&cursor)) {
      if (!allowed_for_user_files(format)) continue;
      if (!joined.empty()) joined += ',';
      joined += format->name;
    }
    return joined;
  }();
  return names;
}

Result<InputFormatPtr, OpenError> open_media_input_without_probe(const std::string& path, OpenInterrupt interrupt) {
  return open_user_file(path, std::move(interrupt), Probe::None, {});
}

Result<InputFormatPtr, OpenError> open_media_input_without_probe(const std::string& path) {
  return open_media_input_without_probe(path, OpenInterrupt::probing());
}

Result<InputFormatPtr, OpenError> open_media_input(const std::string& path, OpenInterrupt interrupt,
                                                   const PictureMemory& memory) {
  return open_user_file(path, std::move(interrupt), Probe::StreamInfo, memory);
}

Result<InputFormatPtr, OpenError> open_media_input(const std::string& path) {
  return open_media_input(path, OpenInterrupt::probing());
}

Result<void, OpenError> open_output_file(AVFormatContext* output, const std::string& path) {
  if (holds_nul(path)) return open_failure(AVERROR(EINVAL));
  if (output->oformat && (output->oformat->flags & AVFMT_NOFILE)) {
    // Such a muxer opens its url itself: a job's held output is reached through its descriptor.
    const std::string reached = files::descriptor_path(path);
    if (reached != path) {
      char* url = av_strdup(reached.c_str());
      if (!url) return open_failure(AVERROR(ENOMEM));
      av_free(output->url);
      output->url = url;
    }
    return {};
  }
  // FFmpeg's file protocol would follow a link renamed over the name: it writes the file
  // opened here (a job's held output, or a name created without following a link) instead.
  auto fd = files::open_output_for_writing(path, 0666);
  if (!fd.ok()) return open_failure(AVERROR(fd.error()));
  Dictionary options;
  options.set("protocol_whitelist", kLocalOnly);
  int ret = avio_open2(&output->pb, descriptor_url(*fd).c_str(), AVIO_FLAG_WRITE, nullptr, options.address());
  ::close(*fd);
  if (ret < 0) return open_failure(ret);
  return {};
}

std::uint64_t file_size_on_disk(const std::string& path, std::uint64_t fallback) {
  struct stat info {};
  if (::stat(files::descriptor_path(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return fallback;
  return static_cast<std::uint64_t>(info.st_size);
}

bool has_video_stream(const std::string& path) {
  auto input = open_media_input(path);
  if (!input.ok()) return false;
  const AVFormatContext* format = input->get();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return true;
  }
  return false;
}

}  // namespace nolu::media
