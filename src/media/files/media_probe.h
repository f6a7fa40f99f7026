// The probe record of one file for the media cards and the web-playback check.
//
// Two readers feed it: read_media_details (FFmpeg) and read_image_info (the still-image
// reader). Which one is tried first, and which one answers when the first fails, depends
// on the file's extension; a GIF is read by both (the image reader's facts win). The
// error of an earlier try is dropped: the last reader tried gives the error text, except
// that a file named as audio or video that neither reader takes gives FFmpeg's error.
//
// Threads: no shared state; any number of probes may run at once on any threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ipc/media_records.h"
#include "media/picture/jpeg_row_sink.h"
#include "media/picture/picture_memory.h"

namespace nolu::media {

// The entry point: GIF rule first, then the order of tries by media kind. Each reader takes
// what it decodes from `memory` (media/picture/picture_memory.h) and gives it back before
// the next one reads, so a probe holds one ask at a time; empty: nothing counted.
Result<ipc::MediaProbe> probe_media_details(const std::string& path, const PictureMemory& memory = {});
// The same, with the rows of a JPEG that the image reader decodes handed to `jpeg_rows`
// (media/picture/jpeg_row_sink.h); the other readers never call it, and the probe is the same.
Result<ipc::MediaProbe> probe_media_details_sharing_rows(const std::string& path, JpegRowSink* jpeg_rows,
                                                         const PictureMemory& memory = {});

// The FFmpeg road alone.
Result<ipc::MediaProbe> probe_av_media(const std::string& path, const PictureMemory& memory = {});

// The video record unless the details hold an audio stream and no video stream.
ipc::MediaProbe av_probe_details(ipc::MediaDetails details);

// Builders; they never fail and take the details over.
ipc::MediaProbe video_probe_details(ipc::MediaDetails details);
ipc::MediaProbe audio_probe_details(ipc::MediaDetails details);
ipc::MediaProbe image_probe_details(ipc::MediaDetails details);

ipc::ProbeBaseInfo probe_base_info(const ipc::MediaDetails& details);
std::vector<ipc::ProbeStreamInfo> probe_streams_from_info(const std::vector<ipc::MediaStreamInfo>& streams,
                                                          const std::vector<ipc::TagMap>& stream_tags);
ipc::ProbeStreamInfo probe_stream_from_info(const ipc::MediaStreamInfo& stream, ipc::TagMap tags);

// The tag read as a decimal float (sign, digits, fraction, exponent, or inf/infinity/nan
// in any case); absent when missing or not such a number. No white space is trimmed.
std::optional<double> parse_tag_f64(const ipc::TagMap& tags, const std::string& key);

// The tag read as an unsigned 32-bit number: an optional "+" then digits only.
std::optional<std::uint32_t> parse_tag_u32(const ipc::TagMap& tags, const std::string& key);

// True for a three-letter extension equal to "gif" ignoring ASCII case.
bool has_gif_extension(const std::string& path);

}  // namespace nolu::media
