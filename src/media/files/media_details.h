// MediaDetails of a file as FFmpeg sees it (the record types live in ipc/media_records.h).
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

#include "base/result.h"
#include "ipc/json.h"
#include "ipc/media_records.h"
#include "media/picture/picture_memory.h"

namespace nolu::media {

// Opens the file (local files only), fills the record and closes it again. Fails with the
// init text or "无法打开输入文件: {e}". Safe from any number of threads at once. The stream
// probe's pictures come from `memory` (open_media_input; empty: nothing counted).
Result<ipc::MediaDetails> read_media_details(const std::string& path, const PictureMemory& memory = {});

// Fills the record from an input the caller opened (and keeps owning); never fails.
// A container without a known duration gives 0.0.
ipc::MediaDetails collect_media_details(const std::string& path, AVFormatContext* input);

// The value form (objects with sorted keys) and the text form (field order).
ipc::Json serialize_media_details(const ipc::MediaDetails& details);
std::string write_media_details(const ipc::MediaDetails& details);

// Helpers the other media readers share.
std::string media_type_name(AVMediaType type);  // "video", "audio", …, "unknown"
// The system's one extension rule: the text after the name's last dot (media_kind.h), in
// Unicode lower case; "" when there is none or it is not UTF-8.
std::string lower_extension(const std::string& path);
std::string two_decimals(double value);                                       // "29.97"
std::optional<std::uint32_t> sample_format_bit_depth(AVSampleFormat format);  // 16 for s16/s16p, none for floats

}  // namespace nolu::media
