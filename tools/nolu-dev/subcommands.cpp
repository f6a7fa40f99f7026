/*
 * Joins the lists of the separate command groups into one, in the order named here, for main to
 * search and to print.
 */
#include "dev_command.h"

namespace nolu::dev {

std::vector<DevCommand> all_dev_commands() {
  std::vector<DevCommand> all;
  for (auto part : {failure_text_commands, image_commands, invoke_commands, job_commands, media_commands, meta_commands,
                    record_commands, session_commands, thumb_commands, watermark_commands}) {
    auto commands = part();
    all.insert(all.end(), commands.begin(), commands.end());
  }
  return all;
}

}  // namespace nolu::dev
