// Installing a verified package: it replaces the running program's file, and only when
// that file is a portable install this user may replace (a file the user owns, in a folder
// the user can write, outside the prefixes package managers install to, and never as root:
// root owns and may write the system's own copy). A copy installed by the system (for
// example /usr/bin/nolu owned by root) is left alone with a message saying to update it
// through the system, also when the program runs as root.
//
// The package is the new program file itself, read from the descriptor it was downloaded
// into. It is copied to a fresh sibling (O_EXCL, mode of the old file) in pieces, flushed,
// and renamed over the old file, so a failure never leaves a half-written program behind.
//
// Threads: blocking file work; call from a pool thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.h"

namespace nolu::shell::updater {

// The file that is the running program: $APPIMAGE when the program runs from an AppImage
// (the mounted image's files are read-only), else the target of /proc/self/exe. A restart
// runs this path, so it must be read before an update replaces the file.
Result<std::filesystem::path> running_program_file();

// Whose install may be replaced, and where packages live.
struct InstallRules {
  std::uint32_t user = 0;  // the user replacing the file (uid)
  // Folders a package manager installs under (the .deb installs to /usr): a program there
  // is the system's, whoever owns the file.
  std::vector<std::filesystem::path> package_prefixes;
  // The running user and the system's package prefixes.
  static InstallRules of_this_process();
};

// Fails with the message for the user when `program` cannot be replaced by `rules.user`:
// the user is root, the file is owned by root or by another user, is not a regular file,
// lies under a package prefix, or its folder is not writable.
Status check_portable_install(const std::filesystem::path& program,
                              const InstallRules& rules = InstallRules::of_this_process());

// `package_fd` is read from its start to its end.
Status replace_program(const std::filesystem::path& program, int package_fd,
                       const InstallRules& rules = InstallRules::of_this_process());

}  // namespace nolu::shell::updater
