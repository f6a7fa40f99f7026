// The one-shot media commands: media details and probes (single and batched), media cards,
// image information, the audio file summary, the decoder summary, the hardware-encoder
// report and the metadata rewrite. Each reads its arguments, runs all file reading as one
// job on the blocking pool and answers the job's record, or its error text unchanged.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "base/failure_texts.h"
#include "base/large_blocks.h"
#include "base/log.h"
#include "base/ordered_parallel.h"
#include "base/runtime.h"
#include "base/text.h"
#include "commands/bodies.h"
#include "commands/log_targets.h"
#include "ipc/command_records.h"
#include "ipc/media_records.h"
#include "ipc/record.h"
#include "imaging/memory_budget.h"
#include "imaging/thumbnail.h"
#include "ipc/result_records.h"
#include "media/sound/audio_duration.h"
#include "media/files/decoder_summary.h"
#include "media/picture/image_info.h"
#include "media/files/media_card.h"
#include "media/files/media_details.h"
#include "media/files/media_probe.h"
#include "transcode/tags/metadata_rewrite.h"
#include "storage/stores.h"
#include "media/encode/video_encoder.h"
#include "media/files/path_text.h"

namespace nolu::commands {
namespace {

template <class Record>
using PathReader = std::function<Result<Record>(const std::string& path)>;
template <class Record>
using RecordWriter = std::function<std::string(const Record& record)>;

// One record per path, in list order; the first failing path in list order ends the job
// with its own text. The files are read on a few threads at once (a batch of cards is
// mostly waiting on decoders), so paths after a failing one may already have been opened.
constexpr std::size_t kMaxBatchReaders = 8;

template <class Record>
Result<std::vector<Record>> read_each(const std::vector<std::string>& paths, const PathReader<Record>& read) {
  return base::read_in_order<Record>(paths.size(), base::reading_workers(paths.size(), kMaxBatchReaders),
                                     [&](std::size_t i) { return read(paths[i]); });
}

template <class Record>
std::string json_array(const std::vector<Record>& records, const RecordWriter<Record>& write) {
  std::string text = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) text += ',';
    text += write(records[i]);
  }
  return text + "]";
}

template <class Record>
Result<std::string> answer_for_path(CommandCall& call, PathReader<Record> read, RecordWriter<Record> write) {
  NOLU_ASSIGN_OR_RETURN(std::string path, call.args.path("path"));
  NOLU_ASSIGN_OR_RETURN(Record record, rt::run_blocking_command<Record>(
                                           call.name(), [path = std::move(path), read] { return read(path); }));
  return write(record);
}

template <class Record>
Result<std::string> answer_for_paths(CommandCall& call, std::vector<std::string> paths, PathReader<Record> read,
                                     RecordWriter<Record> write) {
  NOLU_ASSIGN_OR_RETURN(auto records,
                        rt::run_blocking_command<std::vector<Record>>(call.name(), [paths = std::move(paths), read] {
                          auto read_all = read_each(paths, read);
                          // The readers' pictures are freed by now: a page of
                          // cards must not keep them resident.
                          base::return_freed_memory();
                          return read_all;
                        }));
  return json_array(records, write);
}

template <class Record>
Result<std::string> answer_for_path_list(CommandCall& call, PathReader<Record> read, RecordWriter<Record> write) {
  NOLU_ASSIGN_OR_RETURN(auto paths, call.args.path_list("paths"));
  return answer_for_paths(call, std::move(paths), std::move(read), std::move(write));
}

// The pictures a probe, the details and the image information decode come from the
// process's budget before they are decoded: an ask waits for room while it fits the budget
// (imaging::probe_picture_memory). Without a budget nothing is counted.
media::PictureMemory probe_memory(const CommandCall& call) {
  return call.services.memory ? imaging::probe_picture_memory(*call.services.memory) : media::PictureMemory{};
}

template <class Record>
PathReader<Record> reader_with_memory(const CommandCall& call,
                                      Result<Record> (*read)(const std::string& path, const media::PictureMemory&)) {
  return [read, memory = probe_memory(call)](const std::string& path) { return read(path, memory); };
}

const RecordWriter<ipc::MediaDetails> kWriteDetails = media::write_media_details;
const RecordWriter<ipc::MediaProbe> kWriteProbe = media::write_media_probe;

PathReader<ipc::MediaDetails> details_reader(const CommandCall& call) {
  return reader_with_memory<ipc::MediaDetails>(call, media::read_media_details);
}
PathReader<ipc::MediaProbe> probe_reader(const CommandCall& call) {
  return reader_with_memory<ipc::MediaProbe>(call, media::probe_media_details);
}

Result<std::string> get_detailed_media_info(CommandCall& call) {
  return answer_for_path(call, details_reader(call), kWriteDetails);
}
Result<std::string> get_detailed_media_info_batch(CommandCall& call) {
  return answer_for_path_list(call, details_reader(call), kWriteDetails);
}
Result<std::string> probe_media_info(CommandCall& call) {
  return answer_for_path(call, probe_reader(call), kWriteProbe);
}
Result<std::string> probe_media_info_batch(CommandCall& call) {
  return answer_for_path_list(call, probe_reader(call), kWriteProbe);
}
// The image reader alone; FFmpeg is never asked.
Result<std::string> get_detailed_image_info(CommandCall& call) {
  return answer_for_path(call, reader_with_memory<ipc::MediaDetails>(call, media::read_image_info), kWriteDetails);
}

// The cards' thumbnails come from the process's thumbnail service (its cache and limiter);
// without one, a card carries the probe and no thumbnail. A card's asks on the budget are
// a card's, which never wait behind a job (imaging::card_picture_memory).
media::ThumbnailProvider card_thumbnails(const CommandCall& call) {
  media::ThumbnailProvider provider =
      call.services.thumbnails ? call.services.thumbnails->provider() : media::ThumbnailProvider{};
  if (!provider.reserve && call.services.memory) provider.reserve = imaging::card_picture_memory(*call.services.memory);
  return provider;
}

// Both arguments are read before any file is: options that do not read (a negative width)
// fail the call with nothing opened.
Result<std::string> probe_media_card_batch(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto paths, call.args.path_list("paths"));
  NOLU_ASSIGN_OR_RETURN(auto options, call.args.optional<ipc::ThumbnailOptions>("thumbnailOptions"));
  PathReader<ipc::MediaCard> read = [options, thumbnails = card_thumbnails(call)](const std::string& path) {
    return media::probe_media_card(path, options, thumbnails);
  };
  return answer_for_paths(call, std::move(paths), std::move(read),
                          RecordWriter<ipc::MediaCard>(media::write_media_card));
}

Result<std::string> check_hardware_acceleration(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto support, rt::run_blocking_command<ipc::HardwareEncoderSupport>(call.name(), [] {
                          return Result<ipc::HardwareEncoderSupport>(media::detect_hardware_encoders());
                        }));
  return ipc::write_text(support);
}

// The format word comes from the name alone: no extension gives "unknown", a name that ends
// in a dot the empty text.
std::string audio_format_word(const std::string& path) {
  auto extension = media::PathText(path).extension();
  if (!extension || !text::is_valid_utf8(*extension)) return "unknown";
  return extension->empty() ? std::string() : media::lower_extension(path);
}

Result<ipc::AudioFileInfo> audio_file_info(const std::string& path, const media::PictureMemory& memory) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(std::string(failure_text::kFileInfoUnread) + std::strerror(errno));
  NOLU_ASSIGN_OR_RETURN(double duration, media::probe_audio_duration(path, memory));
  return ipc::AudioFileInfo{duration, audio_format_word(path), path, static_cast<std::uint64_t>(st.st_size)};
}

Result<std::string> get_audio_file_info(CommandCall& call) {
  // Built as a value, so its keys come out in byte order: duration, format, path, size.
  return answer_for_path(call, reader_with_memory<ipc::AudioFileInfo>(call, audio_file_info),
                         RecordWriter<ipc::AudioFileInfo>(
                             [](const ipc::AudioFileInfo& info) { return ipc::write_json(ipc::write_value(info)); }));
}

Result<std::string> get_media_info(CommandCall& call) {
  return answer_for_path(call, reader_with_memory<ipc::MediaInfoSummary>(call, media::media_file_decoder_info),
                         RecordWriter<ipc::MediaInfoSummary>(ipc::write_text<ipc::MediaInfoSummary>));
}

// The rewrite's own text on failure, with no code in front.
Result<std::string> write_media_metadata(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto args, call.args.required<ipc::WriteMetadataArgs>("args"));
  // The hidden copy is recorded before it exists, so that a start-up after a kill removes it
  // (a run without a database records nothing).
  transcode::TemporaryFileNotes notes;
  if (call.services.database)
    notes = transcode::TemporaryFileNotes{
        [database = call.services.database](const std::string& path) -> Status {
          NOLU_ASSIGN_OR_RETURN(auto stores, database->stores());
          return stores->pending_files.note_pending_file(path);
        },
        [database = call.services.database](const std::string& path) {
          auto stores = database->stores();
          Status forgotten =
              stores.ok() ? (*stores)->pending_files.forget_pending_file(path) : Status(Err{stores.error()});
          if (!forgotten.ok())
            log::warn(kMetadataLogTarget, "Failed to forget a temporary file: {}", forgotten.error());
        }};
  NOLU_TRY(rt::run_blocking_command<void>(
      call.name(), [args = std::move(args), notes = std::move(notes), pictures = probe_memory(call)] {
        return transcode::write_media_metadata_file(args.input_path, args.output_path, args.metadata, notes, pictures);
      }));
  return null_answer();
}

}  // namespace

void add_media_bodies(CommandBodies& bodies) {
  bodies["check_hardware_acceleration"] = check_hardware_acceleration;
  bodies["get_detailed_media_info"] = get_detailed_media_info;
  bodies["get_detailed_media_info_batch"] = get_detailed_media_info_batch;
  bodies["get_detailed_image_info"] = get_detailed_image_info;
  bodies["probe_media_info"] = probe_media_info;
  bodies["probe_media_info_batch"] = probe_media_info_batch;
  bodies["probe_media_card_batch"] = probe_media_card_batch;
  bodies["get_audio_file_info"] = get_audio_file_info;
  bodies["get_media_info"] = get_media_info;
  bodies["write_media_metadata"] = write_media_metadata;
}

}  // namespace nolu::commands
