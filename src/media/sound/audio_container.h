// What an output container holds beside the encoded sound: how many audio tracks, the
// file's tags, its chapters and an attached cover picture. The audio jobs and the video compression
// carry tags and cover over with these, so they follow one rule.
//
// Everything runs on the calling job's thread.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <optional>
#include <vector>

#include "base/result.h"
#include "media/encode/audio_encoder.h"

namespace nolu::media {

class OutputSink;

// Muxers that write exactly one audio stream (MP3, MP2, WAV, FLAC, FLV, raw AAC/AC-3/AMR,
// AIFF, ...); their header fails with a second one.
bool holds_one_audio_track(const AVOutputFormat* format);

// Muxers that store an attached picture as the file's cover (ID3v2 APIC, FLAC PICTURE,
// MP4 covr). ASF and Matroska would write it as a one-picture video track, not a cover.
bool holds_cover_art(const AVOutputFormat* format);

// The tracks unchanged, or, for a container of one audio track, the one track whose
// source stream is marked default (else the first track), as the ffmpeg program maps one
// audio stream.
std::vector<ResolvedAudioTrack> fit_tracks_to_container(const AVOutputFormat* format, const AVFormatContext* input,
                                                        std::vector<ResolvedAudioTrack> tracks);

// The input's container tags onto the output's (the muxer keeps those it can store). An
// input whose tags live on its audio stream (Ogg, Opus) and none on the container gives
// that stream's tags instead, but its "encoder", which the muxer writes anew.
void copy_file_tags(const AVFormatContext* input, int audio_stream_index, AVFormatContext* output);

// The source stream's own tags (language, title, ...) onto an output stream.
void copy_stream_tags(const AVStream* source, AVStream* output);

// For copied codec parameters: forgets a block alignment that is no size of the codec's
// frames, as the ffmpeg program's stream copy does. The AVI and WAV demuxers read one for
// MP3 (1, 576 or 1152) and AC-3 from the file's header, and the AVI muxer counts a track's
// frames as its bytes over that size: an MP3 track of 308 frames would count 111.
void forget_copied_block_align(AVCodecParameters* copied);

// The input's chapters (id, time base, start, end, tags) onto the output, as a stream copy
// keeps them: an audiobook keeps its chapters in every container that holds them (the
// muxers of the others pass them over). 0 or FFmpeg's error code; the output context owns
// and frees what is added.
// `shift_us` (microseconds) is taken off every chapter's times, as a job that starts its
// streams at the input's first stamp takes it off them; a chapter never starts below 0.
int copy_chapters(const AVFormatContext* input, AVFormatContext* output, std::int64_t shift_us = 0);

// The first attached picture of the input that the output can store as its cover, added
// as a copied stream with its disposition and tags; call before the header. A picture the
// muxer cannot store (a GIF in MP4 or FLAC) is left out rather than failing the file.
struct CoverArt {
  int input_index = -1;
  int output_index = -1;
};
Result<std::optional<CoverArt>> add_cover_art_stream(const AVFormatContext* input, AVFormatContext* output);

// The picture itself, through the output's sink, once, right after the header (muxers hold back the sound until
// the pictures they were promised have come).
Status write_cover_art(const AVFormatContext* input, OutputSink& sink, const CoverArt& cover);

}  // namespace nolu::media
