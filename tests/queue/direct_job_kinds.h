// The job kinds that write into an output folder, each run directly on the calling thread
// with small fixtures made at test time: for tests of what a job does to its folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "imaging/animated_jobs.h"
#include "imaging/convert_image.h"
#include "job/job_events.h"
#include "transcode/tags/metadata_rewrite.h"
#include "support/test_env.h"
#include "transcode/convert_audio.h"
#include "transcode/video/video_conversion.h"

namespace nolu::testing {

// One second at 10 frames a second gives ten small frames, with a tone beside them. The clip has
// both a video and an audio stream, so the gif, apng, video and tag rewrite kinds can all read the
// same input.
inline std::filesystem::path small_clip() {
  return media_fixture("swap_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10:duration=1", "-f", "lavfi",
                                         "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-pix_fmt",
                                         "yuv420p", "-c:a", "aac", "-shortest"});
}
inline std::filesystem::path small_picture() {
  // The test source has no duration here and would run on without end; the limit of one frame is
  // what stops it and makes the result a still picture.
  return media_fixture("swap_picture.png", {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1"});
}

// A job run against `output` with `events`; the path it reports, or its error.
using JobRun = std::function<Result<std::string>(const std::filesystem::path& output, const job::JobEvents& events)>;

// The extension in output_name has to agree with the format that run sets, so change the two
// together. The apng kind pairs format "apng" with a name ending in .png.
struct JobKind {
  const char* name;
  const char* output_name;
  JobRun run;
  // Stands last with a default so that an entry can leave it out and count as true. The tag
  // rewrite sets it to false, because its run ignores the events it is given.
  bool holds = true;  // the job calls its events while it writes, so the swaps land in time
};

// A template because the jobs return different result types; each needs ok(), an error with
// text(), and a path on success. The path comes from the job's own result, not from the output
// that was asked for.
template <class JobResultT>
inline Result<std::string> reported(JobResultT result) {
  if (!result.ok()) return err(result.error().text());
  return result->path;
}

// Building the list runs no job and makes no fixture: each lambda asks for its input only when run
// is called.
inline std::vector<JobKind> job_kinds() {
  return {
      {"image", "pic.jpg",
       [](const std::filesystem::path& output, const job::JobEvents& events) {
         ipc::ImageConversionParams params;
         params.input_path = small_picture().string();
         params.output_path = output.string();
         params.format = "jpg";
         return reported(imaging::convert_image(params, events));
       }},
      {"gif", "clip.gif",
       [](const std::filesystem::path& output, const job::JobEvents& events) {
         ipc::GifConversionArgs args;
         args.input_path = small_clip().string();
         args.output_path = output.string();
         args.format = "gif";
         return reported(imaging::animated_gif_pipeline(args, events));
       }},
      {"apng", "clip.png",
       [](const std::filesystem::path& output, const job::JobEvents& events) {
         ipc::GifConversionArgs args;
         args.input_path = small_clip().string();
         args.output_path = output.string();
         args.format = "apng";
         // Half the clip's 10 frames a second, so about five frames for its one second.
         args.frame_rate = "5";
         return reported(imaging::animated_apng_pipeline(args, events));
       }},
      {"audio", "tone.mp3",
       [](const std::filesystem::path& output, const job::JobEvents& events) {
         transcode::AudioConversionRequest request;
         request.input_path = sine_wav().string();
         request.output_path = output.string();
         request.format = "mp3";
         return reported(transcode::convert_audio(request, events));
       }},
      {"video", "clip.mp4",
       [](const std::filesystem::path& output, const job::JobEvents& events) {
         transcode::VideoConversionRequest request;
         request.input_path = small_clip().string();
         request.output_path = output.string();
         request.format = "mp4";
         return reported(transcode::convert_video(request, events));
       }},
      {"tag rewrite", "tagged.mp4",
       [](const std::filesystem::path& output, const job::JobEvents&) -> Result<std::string> {
         // This call gives back a status without a path, so it can't go through reported(); on
         // success the requested output is returned as it stands.
         Status written =
             transcode::write_media_metadata_file(small_clip().string(), output.string(), {{"title", "x"}});
         if (!written.ok()) return err(written.error());
         return output.string();
       },
       false},
  };
}

}  // namespace nolu::testing
