// The cover frame of a video or audio file as a picture, sized as the thumbnail service
// sizes a "contain" thumbnail: the requested width and height (a missing side from the
// aspect ratio, a zero side as 1), bounded to 1280x720, the frame stretched to exactly that.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "imaging/memory_budget.h"
#include "imaging/picture.h"
#include "imaging/resize.h"
#include "job/job_events.h"

namespace nolu::imaging {

// The thumbnail size rule for a source of sw x sh and the requested sides.
PictureSize contain_thumbnail_size(std::uint32_t sw, std::uint32_t sh, std::optional<std::uint32_t> width,
                                   std::optional<std::uint32_t> height);

// Where a still-image conversion gets the cover frame of a media file: a picture, none
// when the file has nothing to show, or an error text.
using CoverFrameSource = std::function<Result<std::optional<Picture>>(
    const std::string& path, std::optional<std::uint32_t> width, std::optional<std::uint32_t> height)>;

// The first decoded frame of the best video stream, as 8-bit RGB, sized as above. None
// when there is no video stream, the decoder reports a zero size or the packets end
// before a frame. Errors: "无法打开输入文件: ", "Decoder context failed: ",
// "Decoder failed: ", "Scaling failed: ", "Send packet failed: " and FFmpeg's text.
// What the open's stream probe decodes, then the decode, its whole-size RGB copies and the
// sized picture, are leased from `memory` in turn (one at a time), each before it is
// decoded, the second once the decoder tells the frame's size; both are given back by the
// time it returns. A lease waits in turn as a job's does: "图片过大，超出可用内存: WxH"
// (of the frame) when it can never fit, the cancelled error when the job is cancelled.
job::JobResult<std::optional<Picture>> first_video_frame(const std::string& path, std::optional<std::uint32_t> width,
                                                         std::optional<std::uint32_t> height,
                                                         const job::JobEvents& events, MemoryBudget& memory);

}  // namespace nolu::imaging
