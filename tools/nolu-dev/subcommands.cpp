#include "dev_command.h"

namespace nolu::dev {

std::vector<DevCommand> all_dev_commands() {
  std::vector<DevCommand> all;
  for (auto part : {invoke_commands, job_commands, media_commands, record_commands, session_commands,
                    watermark_commands, image_commands}) {
    auto commands = part();
    all.insert(all.end(), commands.begin(), commands.end());
  }
  return all;
}

}  // namespace nolu::dev
