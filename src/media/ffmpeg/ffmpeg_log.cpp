/*
 * Routes FFmpeg's log output into the program's log and describes the FFmpeg libraries in use. The
 * callback filters each message, maps its level, and appends it to a buffer belonging to the
 * calling thread, which is written out once a newline arrives. A per-thread depth counter lowers
 * messages to Debug while a quiet guard lives.
 */
#include "media/ffmpeg/ffmpeg_log.h"

#include <dlfcn.h>

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>

#include "base/log.h"
#include "media/log_targets.h"

namespace nolu::media {
namespace {

// A counter rather than a flag, so an inner guard's end does not cancel an outer one.
thread_local int t_quiet_depth = 0;

// FFmpeg hands a line over in pieces; each thread gathers its own until the line ends.
struct PendingLine {
  std::string text;
  // Must persist between calls: av_log_format_line2 reads it to decide whether to print the prefix
  // and updates it for the next piece.
  int print_prefix = 1;
  log::Level level = log::Level::Info;
};
thread_local PendingLine t_pending;

// FFmpeg's numbers fall as severity rises, so the tests run from most severe upwards: AV_LOG_FATAL
// (8) becomes Error and AV_LOG_VERBOSE (40) becomes Debug.
log::Level level_of(int av_level) {
  if (av_level <= AV_LOG_ERROR) return log::Level::Error;
  if (av_level <= AV_LOG_WARNING) return log::Level::Warn;
  if (av_level <= AV_LOG_INFO) return log::Level::Info;
  return log::Level::Debug;
}

void flush_pending_line() {
  std::string& text = t_pending.text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Lines holding nothing but line ends are dropped.
  if (!text.empty()) log::write(t_pending.level, kFfmpegLogTarget, text);
  text.clear();
}

void forward_ffmpeg_message(void* context, int av_level, const char* format, va_list args) {
  // A custom callback must apply FFmpeg's level limit itself. Trace messages are dropped whatever
  // the limit is.
  if (av_level > av_log_get_level() || av_level >= AV_LOG_TRACE) return;
  log::Level level = t_quiet_depth > 0 ? log::Level::Debug : level_of(av_level);
  if (!log::enabled(level, kFfmpegLogTarget)) return;
  char piece[1024];
  av_log_format_line2(context, av_level, format, args, piece, sizeof piece, &t_pending.print_prefix);
  // A line takes the most severe level of its pieces.
  if (t_pending.text.empty() || level > t_pending.level) t_pending.level = level;
  t_pending.text += piece;
  // "size " followed by "10\n" gives one log line; the first piece waits in the buffer.
  if (!t_pending.text.empty() && t_pending.text.back() == '\n') flush_pending_line();
}

std::string mapped_file_of(const void* symbol) {
  Dl_info info{};
  if (!dladdr(symbol, &info) || !info.dli_fname) return "unknown file";
  return info.dli_fname;
}

// The version is packed as major, minor and micro: 4001124 prints as 61.13.100.
std::string library_text(std::string_view name, unsigned version, const void* symbol) {
  return fmt::format("{} {}.{}.{} ({})", name, AV_VERSION_MAJOR(version), AV_VERSION_MINOR(version),
                     AV_VERSION_MICRO(version), mapped_file_of(symbol));
}

}  // namespace

void install_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(forward_ffmpeg_message); });
}

// Affects only messages logged on the thread that creates the guard, not those from FFmpeg's
// worker threads. It must be destroyed on that same thread, or the two counters go out of step.
QuietFfmpegLog::QuietFfmpegLog() { ++t_quiet_depth; }
QuietFfmpegLog::~QuietFfmpegLog() { --t_quiet_depth; }

// Calls the version functions instead of using the header macros, so the text shows what is loaded
// at run time.
std::string ffmpeg_libraries_in_use() {
  return fmt::format("{}, {}, {}, {}, {}, {}, {}",
                     library_text("libavformat", avformat_version(), reinterpret_cast<void*>(&avformat_version)),
                     library_text("libavcodec", avcodec_version(), reinterpret_cast<void*>(&avcodec_version)),
                     library_text("libavutil", avutil_version(), reinterpret_cast<void*>(&avutil_version)),
                     library_text("libavfilter", avfilter_version(), reinterpret_cast<void*>(&avfilter_version)),
                     library_text("libavdevice", avdevice_version(), reinterpret_cast<void*>(&avdevice_version)),
                     library_text("libswresample", swresample_version(), reinterpret_cast<void*>(&swresample_version)),
                     library_text("libswscale", swscale_version(), reinterpret_cast<void*>(&swscale_version)));
}

}  // namespace nolu::media
