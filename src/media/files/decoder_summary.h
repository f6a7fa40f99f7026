// The decoder summary of one media file: its container, its first video and first audio
// stream, each with a decoder opened to prove the loaded FFmpeg can decode it. A plain
// blocking function: no state, any thread, nothing kept after it returns.
#pragma once

#include <string>

#include "base/result.h"
#include "ipc/media_records.h"
#include "media/picture/picture_memory.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace nolu::media {

// The summary, or the first failure's text ("[FFMPEG_INIT] …", the system's text for a
// path without metadata, "打开文件失败: …", or the decoder failures of either stream). The
// pictures the open's stream probe decodes are asked of `memory` first (media/files/media_io.h);
// the decoders it opens itself decode nothing.
Result<ipc::MediaInfoSummary> media_file_decoder_info(const std::string& path, const PictureMemory& memory = {});

// The pixel-format constant's name without its prefix, upper case ("YUV420P"), with the
// summary's own spellings for the few that differ ("None", "GRAY8", "MonoWhite", "ZRGB"…).
std::string summary_pixel_format_name(AVPixelFormat format);

// The folder part of `path`: "" for a bare name, "/" for a file in the root.
std::string parent_folder_text(const std::string& path);

}  // namespace nolu::media
