// Rewriting a media file's container tags by stream copy (no decoding, no re-encoding).
//
// The copy is written into a temporary file beside the output and renamed over the
// output only after the trailer is written, so a failed rewrite leaves any earlier output
// as it was and removes its temporary file. The input is never written: a call whose
// output names the input (by identity, whatever the spelling or links) is refused.
// Per-stream side data (the display matrix that holds a rotation, for instance) travels
// with the streams.
//
// Threads: one call per thread, no shared state beyond FFmpeg's initialisation.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/command_records.h"
#include "media/picture/picture_memory.h"

namespace nolu::transcode {

// A rewrite that could copy no packet of the input.
inline constexpr std::string_view kNoPacketCopied = "No packet could be copied from the input file";

// The output holds one stream per input stream, in order, with the same codec parameters
// (codec tags cleared so the output container picks its own) and the input's container
// tags with `metadata` set over them (a key equal ignoring ASCII case replaces the old
// key and value). Each stream keeps its disposition (default, attached cover picture, ...)
// and its own tags (language, title), as a stream copy does; chapters and programmes are
// not carried. A picture stream keeps the pixel shape players show it with (the
// container's where it names one, else the codec's), in its stream and its parameters.
// AIFF output carries the tags in an ID3v2 chunk. An input of which not one packet can be
// copied fails (`kNoPacketCopied`) and leaves nothing under the output name; an input whose
// size or modification time changed while it was copied fails with files::kInputChangedText
// and its path, the copy removed and any earlier output left as it was. The output's
// folder is reached through no other user's link (files::OutputFolder): such a link fails
// with "Failed to open output file: " and the reason. The log line of a rewrite names the
// asked keys the written file does not hold.
//
// `notes`, when given, records the temporary file's path before the file is created and
// is told when it has been renamed over the output or removed, so that a start-up after a
// kill can remove a copy left behind. A failure to record (the data disk is full) does not
// refuse the rewrite: a Warn line says so, the copy is made unrecorded and removed on any
// failure, and `done` is not told of it.
// The pictures the input's stream probe decodes (a cover's, a video's first) are asked of
// `pictures` first (media/files/media_io.h); the copy itself decodes nothing.
struct TemporaryFileNotes {
  std::function<Status(const std::string& path)> noting;
  std::function<void(const std::string& path)> done;
};
Status write_media_metadata_file(const std::string& input_path, const std::string& output_path,
                                 const ipc::TagMap& metadata, const TemporaryFileNotes& notes = {},
                                 const media::PictureMemory& pictures = {});

}  // namespace nolu::transcode
