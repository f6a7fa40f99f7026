#include "transcode/tags/metadata_rewrite.h"

extern "C" {
#include <libavutil/base64.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/failure_texts.h"
#include "base/held_file.h"
#include "base/log.h"
#include "base/text.h"
#include "media/sound/audio_container.h"
#include "media/decode/display_rotation.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/files/media_details.h"
#include "media/files/media_io.h"
#include "media/files/media_kind.h"
#include "media/files/output_paths.h"
#include "media/encode/output_sink.h"
#include "media/decode/packet_reader.h"
#include "transcode/log_targets.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;
// The rewrite is a job on the media foundation's pieces.
using media::av_error_text;
using media::copy_chapters;
using media::Dictionary;
using media::ffmpeg_init_once;
using media::file_name;
using media::forget_copied_block_align;
using media::InputChangeWatch;
using media::make_packet;
using media::MuxStatus;
using media::open_media_input;
using media::open_output_file;
using media::output_folder_of;
using media::OutputFormatPtr;
using media::OutputSink;
using media::PacketPtr;
using media::PacketReader;
using media::read_media_details;
using media::stream_pixel_shape;
using media::WriteStatus;
namespace compat = media::compat;

// The process's file-creation mask, read without changing it (umask() would, for every
// thread at once).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

// A temporary file beside the output, created exclusively; removed unless committed. Its
// name is noted before the file exists and forgotten once it is renamed or removed.
class TemporaryOutput {
 public:
  explicit TemporaryOutput(const TemporaryFileNotes& notes) : notes_(notes) {}
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  ~TemporaryOutput() {
    if (path_.empty()) return;
    held_.reset();  // removes the file unless it was moved into place
    if (noted_ && notes_.done) notes_.done(path_.string());
  }

  // In `folder`, beside its file `output_name`.
  Status create_beside(const std::shared_ptr<const files::OutputFolder>& folder, const std::string& output_name) {
    const std::string stem = "." + output_name + ".nolu-";
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = stem + random_suffix();
      const std::string candidate = folder->path_of(name);
      const bool noted = note(candidate);
      // Held open: the rewrite writes through this descriptor, never through the name.
      auto held = files::HeldFile::create(folder, name, 0666 & ~current_umask());
      if (held.ok()) {
        held_ = std::move(held).value();
        path_ = candidate;
        noted_ = noted;
        return {};
      }
      const int failure = held.error();
      if (noted && notes_.done) notes_.done(candidate);
      if (failure != EEXIST) return err(std::strerror(failure));
    }
    return err(std::strerror(EEXIST));
  }

  // `output_name` is in the folder the file was created in.
  Status commit_as(const std::string& output_name) { return held_->move_to(output_name); }

  const fs::path& path() const { return path_; }

 private:
  // Records the copy's name before it exists. A record that cannot be written (the data
  // disk is full while the output lies on another disk) does not stop the rewrite: the
  // copy is made all the same and removed on any failure; only a kill would leave it.
  bool note(const std::string& candidate) const {
    if (!notes_.noting) return false;
    Status noted = notes_.noting(candidate);
    if (noted.ok()) return true;
    log::warn(kMetadataLogTarget, "Failed to note the temporary file {}: {}; writing it unrecorded", candidate,
              noted.error());
    return false;
  }

  // Six letters or digits, as mkstemp would pick.
  static std::string random_suffix() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string suffix(6, 'X');
    for (char& c : suffix) c = kAlphabet[random() % (sizeof kAlphabet - 1)];
    return suffix;
  }

  const TemporaryFileNotes& notes_;
  fs::path path_;
  std::unique_ptr<files::HeldFile> held_;
  bool noted_ = false;
};

// What the output's name in `folder` leads to (links followed), when anything.
std::optional<struct stat> output_status(const files::OutputFolder* folder, const std::string& output_name) {
  struct stat info {};
  if (!folder || ::fstatat(folder->fd(), output_name.c_str(), &info, 0) != 0) return std::nullopt;
  return info;
}

bool same_file(const std::string& input_path, const std::optional<struct stat>& output) {
  struct stat input {};
  return output && ::stat(input_path.c_str(), &input) == 0 && input.st_dev == output->st_dev &&
         input.st_ino == output->st_ino;
}

// An existing output we may not replace: a folder, or a file with no write permission
// left (the read-only mark).
Status check_replaceable(const std::optional<struct stat>& output) {
  if (!output) return {};
  if (S_ISDIR(output->st_mode)) return err(failure_text::kOutputNotOverwritten + std::string(std::strerror(EISDIR)));
  if ((output->st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return err(failure_text::kOutputNotOverwritten + std::string(std::strerror(EACCES)));
  return {};
}

Status check_metadata(const ipc::TagMap& metadata) {
  for (const auto& [key, value] : metadata)
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
      return err("Metadata entries cannot contain NUL characters: " + text::to_valid_utf8(key));
  return {};
}

// The input's container tags with `metadata` set over them.
std::vector<std::pair<std::string, std::string>> merged_tags(const AVDictionary* input, const ipc::TagMap& metadata) {
  std::vector<std::pair<std::string, std::string>> tags;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(input, "", entry, AV_DICT_IGNORE_SUFFIX))) tags.emplace_back(entry->key, entry->value);
  for (const auto& [key, value] : metadata) {
    std::erase_if(tags, [&](const auto& tag) { return text::iequals_ascii(tag.first, key); });
    tags.emplace_back(key, value);
  }
  return tags;
}

// The input's codec tag where the output container files that tag under the same codec,
// or has no tag of its own for the codec (a QuickTime timecode track); otherwise none,
// so the container picks its own. Retagging an iPhone's HEVC must keep "hvc1": the
// container's own choice, "hev1", is a file Apple's players refuse.
unsigned kept_codec_tag(const AVOutputFormat* container, const AVCodecParameters* source) {
  if (!container->codec_tag) return source->codec_tag;
  if (av_codec_get_id(container->codec_tag, source->codec_tag) == source->codec_id) return source->codec_tag;
  unsigned own_tag = 0;
  if (!av_codec_get_tag2(container->codec_tag, source->codec_id, &own_tag)) return source->codec_tag;
  return 0;
}

struct StreamMap {
  std::vector<int> output_index;
  std::vector<AVRational> input_time_base;
};

// QuickTime keeps its chapters in a text track, which FFmpeg reads both as the chapters
// and as a data stream. The chapters are copied (copy_chapters) and the muxer writes its
// own track for them; copied as a stream, the old track would be a second, stale one,
// and M4A, M4B and Matroska refuse it outright.
bool is_quicktime_chapter_track(const AVFormatContext* input, const AVStream* stream) {
  return input->nb_chapters > 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
         stream->codecpar->codec_tag == MKTAG('t', 'e', 'x', 't');
}

// Ogg keeps its tags in each stream's comment header, which the muxer writes from the
// stream's tags; the file's own tags only fill keys a stream lacks. Without the change on
// the streams an Ogg Vorbis or Opus file would keep its old title and still be "written".
bool keeps_tags_on_streams(const AVOutputFormat* container) {
  for (std::string_view name : {"ogg", "oga", "ogv", "opus", "spx"})
    if (container->name == name) return true;
  return false;
}

// FFmpeg reads an Ogg file's cover (a METADATA_BLOCK_PICTURE comment) as a picture stream,
// which the Ogg muxer refuses: the header would fail and the file could not be retagged.
// Such a cover goes back into the comments it came from instead.
bool is_cover_for_comments(const AVOutputFormat* container, const AVStream* stream) {
  return keeps_tags_on_streams(container) && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
         stream->attached_pic.size > 0 &&
         (stream->codecpar->codec_id == AV_CODEC_ID_PNG || stream->codecpar->codec_id == AV_CODEC_ID_MJPEG);
}

// The picture types FFmpeg names a cover's "comment" tag after, in their FLAC numbering.
int picture_type_of(const AVStream* stream) {
  static constexpr std::array<std::string_view, 21> kNames = {"Other",
                                                              "32x32 pixels 'file icon'",
                                                              "Other file icon",
                                                              "Cover (front)",
                                                              "Cover (back)",
                                                              "Leaflet page",
                                                              "Media (e.g. label side of CD)",
                                                              "Lead artist/lead performer/soloist",
                                                              "Artist/performer",
                                                              "Conductor",
                                                              "Band/Orchestra",
                                                              "Composer",
                                                              "Lyricist/text writer",
                                                              "Recording Location",
                                                              "During recording",
                                                              "During performance",
                                                              "Movie/video screen capture",
                                                              "A bright coloured fish",
                                                              "Illustration",
                                                              "Band/artist logotype",
                                                              "Publisher/Studio logotype"};
  const AVDictionaryEntry* named = av_dict_get(stream->metadata, "comment", nullptr, 0);
  for (std::size_t i = 0; named && i < kNames.size(); ++i)
    if (kNames[i] == named->value) return static_cast<int>(i);
  return 3;  // front cover
}

void append_big_endian32(std::string& block, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void append_sized(std::string& block, std::string_view bytes) {
  append_big_endian32(block, static_cast<std::uint32_t>(bytes.size()));
  block.append(bytes);
}

// The comment's value: a FLAC picture block in base64.
std::optional<std::string> picture_comment(const AVStream* cover) {
  std::string block;
  append_big_endian32(block, static_cast<std::uint32_t>(picture_type_of(cover)));
  append_sized(block, cover->codecpar->codec_id == AV_CODEC_ID_PNG ? "image/png" : "image/jpeg");
  const AVDictionaryEntry* title = av_dict_get(cover->metadata, "title", nullptr, 0);
  append_sized(block, title ? title->value : "");
  append_big_endian32(block, static_cast<std::uint32_t>(std::max(cover->codecpar->width, 0)));
  append_big_endian32(block, static_cast<std::uint32_t>(std::max(cover->codecpar->height, 0)));
  append_big_endian32(block, 24);  // colour depth
  append_big_endian32(block, 0);   // not a palette picture
  append_sized(block, std::string_view(reinterpret_cast<const char*>(cover->attached_pic.data),
                                       static_cast<std::size_t>(cover->attached_pic.size)));
  if (block.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) return std::nullopt;
  std::string encoded(AV_BASE64_SIZE(block.size()), '\0');
  if (!av_base64_encode(encoded.data(), static_cast<int>(encoded.size()),
                        reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<int>(block.size())))
    return std::nullopt;
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

// Every cover of the input as a comment of the first output stream that carries sound.
void add_covers_as_comments(const AVFormatContext* input, AVFormatContext* output) {
  AVStream* sound = nullptr;
  for (unsigned i = 0; i < output->nb_streams && !sound; ++i)
    if (output->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) sound = output->streams[i];
  if (!sound) return;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (!is_cover_for_comments(output->oformat, input->streams[i])) continue;
    if (auto comment = picture_comment(input->streams[i]))
      av_dict_set(&sound->metadata, "METADATA_BLOCK_PICTURE", comment->c_str(), AV_DICT_MULTIKEY);
  }
}

Status add_output_streams(AVFormatContext* input, AVFormatContext* output, StreamMap& map) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* in = input->streams[i];
    map.input_time_base.push_back(in->time_base);
    if (is_quicktime_chapter_track(input, in) || is_cover_for_comments(output->oformat, in)) {
      map.output_index.push_back(-1);
      continue;
    }
    map.output_index.push_back(static_cast<int>(output->nb_streams));
    AVStream* out = avformat_new_stream(output, nullptr);
    if (!out) return err("Failed to add output stream: " + av_error_text(AVERROR(ENOMEM)));
    int ret = avcodec_parameters_copy(out->codecpar, in->codecpar);
    if (ret >= 0) ret = compat::copy_stream_side_data(out, in);
    if (ret < 0) return err("Failed to add output stream: " + av_error_text(ret));
    out->codecpar->codec_tag = kept_codec_tag(output->oformat, in->codecpar);
    forget_copied_block_align(out->codecpar);
    // The pixel shape players follow (the container's over the bitstream's), on the stream
    // and in the parameters alike: the muxer writes the stream's, and a 3GP whose own box
    // says 16:11 would otherwise come back with the H.263's 12:11.
    if (in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      out->sample_aspect_ratio = stream_pixel_shape(in);
      out->codecpar->sample_aspect_ratio = out->sample_aspect_ratio;
    }
    // Muxers read the clock and the rates from the stream, not the codec parameters, as
    // the ffmpeg program's stream copy gives them: without the source's time base AVI
    // picks one of its own (1/600 for 30 fps) and pads its index with empty chunks, and a
    // QuickTime timecode track cannot be written without its frame rate. A muxer whose
    // clock is fixed (Matroska's 1/1000) still takes its own at the header.
    out->time_base = in->time_base;
    out->avg_frame_rate = in->avg_frame_rate;
    out->r_frame_rate = in->r_frame_rate;
    // As a stream copy keeps them: a cover stays a cover (MP4 and FLAC refuse or drop a
    // picture that is not marked attached), tracks keep their language, title and flags.
    out->disposition = in->disposition;
    av_dict_copy(&out->metadata, in->metadata, 0);
  }
  return {};
}

Status copy_packets(AVFormatContext* input, OutputSink& sink, const StreamMap& map) {
  PacketPtr packet = make_packet();
  if (!packet) return err("Failed to write packet: " + av_error_text(AVERROR(ENOMEM)));
  PacketReader reader(input);
  std::uint64_t copied = 0;
  while (reader.next(packet.get()) == PacketReader::Status::Packet) {
    const auto index = static_cast<std::size_t>(packet->stream_index);
    if (packet->stream_index < 0 || index >= map.output_index.size() || map.output_index[index] < 0) continue;
    ++copied;
    packet->pos = -1;
    if (!packet->data) return err("Failed to write packet: " + av_error_text(AVERROR_INVALIDDATA));
    const auto stream = static_cast<std::size_t>(map.output_index[index]);
    if (WriteStatus written = sink.write(stream, packet.get(), map.input_time_base[index]); !written.ok())
      return err("Failed to write packet: " + av_error_text(written.error().code));
  }
  if (reader.ended_on_error()) return err("Failed to read input packet: " + av_error_text(reader.last_error()));
  // A file of headers only is no copy of the input (a damaged file whose packets cannot
  // be read): the rewrite fails rather than leave an empty file under the output name.
  if (copied == 0) return err(std::string(kNoPacketCopied));
  return {};
}

void set_file_tags(AVDictionary** target, const std::vector<std::pair<std::string, std::string>>& tags) {
  Dictionary merged;
  for (const auto& [key, value] : tags) merged.set(key, value);
  av_dict_copy(target, merged.get(), 0);
}

// A stream's comments may name one key several times (two ARTIST lines): all are kept.
void set_stream_tags(AVDictionary** target, const std::vector<std::pair<std::string, std::string>>& tags) {
  AVDictionary* merged = nullptr;
  for (const auto& [key, value] : tags) av_dict_set(&merged, key.c_str(), value.c_str(), AV_DICT_MULTIKEY);
  av_dict_free(target);
  *target = merged;
}

Status remux(AVFormatContext* input, AVFormatContext* output, const ipc::TagMap& metadata) {
  StreamMap map;
  NOLU_TRY(add_output_streams(input, output, map));
  // An audiobook or a film keeps its chapters when only its title changes.
  if (int ret = copy_chapters(input, output); ret < 0) return err("Failed to add output stream: " + av_error_text(ret));
  set_file_tags(&output->metadata, merged_tags(input->metadata, metadata));
  if (keeps_tags_on_streams(output->oformat))
    for (unsigned i = 0; i < output->nb_streams; ++i)
      set_stream_tags(&output->streams[i]->metadata, merged_tags(output->streams[i]->metadata, metadata));
  add_covers_as_comments(input, output);
  // AIFF keeps its tags only in an ID3v2 chunk, which its muxer writes when asked.
  Dictionary muxer_options;
  if (std::string_view(output->oformat->name) == "aiff") muxer_options.set("write_id3v2", "1");
  OutputSink sink(output);
  if (MuxStatus started = sink.start(muxer_options.address()); !started.ok())
    return err("Failed to write output header: " + av_error_text(started.error()));
  for (const int out : map.output_index)
    if (out >= 0 && static_cast<unsigned>(out) >= output->nb_streams)
      return err("Missing output stream at index " + std::to_string(out));
  NOLU_TRY(copy_packets(input, sink, map));
  // The file's last bytes reach the disk with its close: a refused close fails as the trailer.
  if (MuxStatus finished = sink.finish(); !finished.ok())
    return err("Failed to write output trailer: " + av_error_text(finished.error()));
  return {};
}

void collect_keys(const AVDictionary* tags, std::set<std::string>& keys) {
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX))) keys.insert(text::ascii_lower(entry->key));
}

// The asked keys that the written file does not hold (each container keeps only the tags
// it has a place for), so the log names them instead of letting them vanish.
std::vector<std::string> keys_not_held(const std::string& output_path, const ipc::TagMap& metadata) {
  std::vector<std::string> missing;
  auto written = open_media_input(output_path);
  if (!written.ok()) return missing;
  std::set<std::string> held;
  const AVFormatContext* file = written->get();
  collect_keys(file->metadata, held);
  for (unsigned i = 0; i < file->nb_streams; ++i) collect_keys(file->streams[i]->metadata, held);
  for (const auto& [key, value] : metadata)
    if (!held.contains(text::ascii_lower(key))) missing.push_back(text::to_valid_utf8(key));
  return missing;
}

void log_rewrite(const std::string& output_path, const ipc::TagMap& metadata) {
  const std::vector<std::string> missing = keys_not_held(output_path, metadata);
  if (missing.empty()) {
    log::info(kMetadataLogTarget, "metadata written: {} ({} tags)", text::to_valid_utf8(output_path), metadata.size());
    return;
  }
  log::warn(kMetadataLogTarget, "metadata written: {}; the container cannot hold: {}", text::to_valid_utf8(output_path),
            fmt::join(missing, ", "));
}

using OpenedFolder = Result<std::shared_ptr<const files::OutputFolder>, files::FolderOpenError>;

// Copies the input into a temporary file beside the output and renames it over the output
// once the whole input is copied: a failure, or an input that changed while it was read,
// leaves any earlier output as it was and removes the copy.
Status write_copy(const std::string& input_path, const std::string& output_path, const ipc::TagMap& metadata,
                  const TemporaryFileNotes& notes, const OpenedFolder& opened_folder,
                  const media::PictureMemory& pictures) {
  // Before the input is opened, so its open is noted: the file read is the one looked at again.
  InputChangeWatch input_watch;
  auto input = open_media_input(input_path, media::OpenInterrupt::probing(), pictures);
  if (!input.ok()) return err("Failed to open input file: " + input.error().text);

  AVFormatContext* raw_output = nullptr;
  if (int ret = avformat_alloc_output_context2(&raw_output, nullptr, nullptr, output_path.c_str()); ret < 0)
    return err("Failed to open output file: " + av_error_text(ret));
  TemporaryOutput temporary(notes);  // outlives the output context, which closes the file first
  OutputFormatPtr output(raw_output);
  const std::string output_name(file_name(output_path));
  if (!opened_folder.ok()) return err("Failed to open output file: " + opened_folder.error().reason);
  if (auto made = temporary.create_beside(*opened_folder, output_name); !made.ok())
    return err("Failed to open output file: " + made.error());
  if (auto opened = open_output_file(output.get(), temporary.path().string()); !opened.ok())
    return err("Failed to open output file: " + opened.error().text);

  NOLU_TRY(remux(input->get(), output.get(), metadata));
  output.reset();
  // A file cut or rewritten while it was copied (a download or a sync client at work): the
  // copy would hold only part of it, or parts of two files.
  if (auto changed = input_watch.changed_input()) return err(files::kInputChangedText + *changed);
  if (auto renamed = temporary.commit_as(output_name); !renamed.ok())
    return err(failure_text::kOutputNotOverwritten + renamed.error());
  return {};
}

}  // namespace

Status write_media_metadata_file(const std::string& input_path, const std::string& output_path,
                                 const ipc::TagMap& metadata, const TemporaryFileNotes& notes,
                                 const media::PictureMemory& pictures) {
  NOLU_TRY(ffmpeg_init_once());
  std::error_code ec;
  const fs::file_status input_status = fs::status(input_path, ec);
  if (ec || !fs::exists(input_status)) return err("Input file not found: " + input_path);
  // The output's folder is looked up this once: the checks, the copy and its rename all go
  // through this descriptor, so a link renamed over the folder cannot send them elsewhere.
  auto opened_folder = files::OutputFolder::open(output_folder_of(output_path));
  const std::shared_ptr<const files::OutputFolder> folder = opened_folder.ok() ? *opened_folder : nullptr;
  const std::string output_name(file_name(output_path));
  const std::optional<struct stat> existing = output_status(folder.get(), output_name);
  if (same_file(input_path, existing)) return err("Input and output path must be different");
  NOLU_TRY(check_metadata(metadata));
  NOLU_TRY(check_replaceable(existing));

  NOLU_TRY(write_copy(input_path, output_path, metadata, notes, opened_folder, pictures));
  log_rewrite(output_path, metadata);
  return {};
}

}  // namespace nolu::transcode
