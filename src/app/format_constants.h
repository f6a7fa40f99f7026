// The native format tables as the page's generated declarations carry them, so that the
// page's own catalogue (ui/src/catalog) is tested against what the jobs read:
//   STILL_FORMATS: each still format by the extension it is written with, and the names
//     the conversion takes for it (imaging/still_formats.h);
//   VIDEO_CONTAINERS: the extensions the jobs call video (media/files/container_formats.h);
//   SOUND_FORMATS: each sound format by name, with the extension written, the program's and
//     the page's default encoders, losslessness and the compression's other spellings
//     (media/sound/sound_formats.h).
#pragma once

#include <vector>

#include "ipc/typescript_declarations.h"

namespace nolu::app {

std::vector<ipc::PageConstant> format_constants();

}  // namespace nolu::app
