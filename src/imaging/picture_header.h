// A still picture's size and decoded bytes per pixel read from its file's header, before
// anything is decoded, so a job can tell how much memory the picture will take.
//
// Threads: no shared state.
#pragma once

#include <optional>
#include <string>

#include "media/picture/still_header.h"

namespace nolu::imaging {

// The header of the file read as the format its extension names (the decoder the jobs
// use), by the one header reader (media/picture/still_header.h): width, height and the bytes a
// pixel of the decoded picture takes. Only the header is read, through the job's held
// input when it holds one (files::InputHold). Nothing for a header that does not read and
// for a format without one: the decoder then settles the size.
std::optional<media::StillHeader> read_picture_header(const std::string& path);

// Refuses a picture whose header promises more than the decoders' limit, with
// check_decoded_size's text ("image too large: WxH"), before any decoder allocates.
Status refuse_oversized_picture(const std::string& path);

}  // namespace nolu::imaging
