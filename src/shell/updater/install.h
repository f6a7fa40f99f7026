// Installing a verified package: it replaces the running program's file, and only when
// that file is a portable install this user may replace (a file the user owns, in a folder
// the user can write). A copy installed by the system (for example /usr/bin/nolu owned by
// root) is left alone with a message saying to update it through the system.
//
// The package is the new program file itself. It is written to a fresh sibling
// (O_EXCL, mode of the old file), flushed, and renamed over the old file, so a failure
// never leaves a half-written program behind.
//
// Threads: blocking file work; call from a pool thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"

namespace nolu::shell::updater {

// The file that is the running program: $APPIMAGE when the program runs from an AppImage
// (the mounted image's files are read-only), else the target of /proc/self/exe. A restart
// runs this path, so it must be read before an update replaces the file.
Result<std::filesystem::path> running_program_file();

// Fails with the message for the user when `program` cannot be replaced by this user.
Status check_portable_install(const std::filesystem::path& program);

Status replace_program(const std::filesystem::path& program, std::span<const std::uint8_t> package);

}  // namespace nolu::shell::updater
