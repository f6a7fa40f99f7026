/*
 * Runs the rules' steps in one fixed order, each building on the one before, and leaves at the
 * first failure.
 */
#include "transcode/video/video_job.h"

#include <utility>

#include "job/media_open.h"
#include "media/encode/output_sink.h"

namespace nolu::transcode {

job::JobResult<ipc::MediaDetails> run_video_job(VideoJobRules& rules, const std::string& output_path) {
  auto opened = job::open_job_output(output_path, nullptr);
  if (!opened.ok()) return err(rules.output_failure() + opened.error().text);
  media::OutputFormatPtr output = std::move(opened).value();
  NOLU_TRY(rules.plan());
  NOLU_TRY(rules.set_up_streams(output.get()));
  // Declared after `output`, so on an early return it is destroyed before the context it was built
  // on.
  media::OutputSink sink(output.get());
  NOLU_TRY(rules.write_header(sink));
  NOLU_TRY(rules.start_writing(sink));
  NOLU_TRY(rules.run_packet_loop(sink));
  NOLU_TRY(rules.flush(sink));
  return rules.finish(sink, std::move(output));
}

}  // namespace nolu::transcode
