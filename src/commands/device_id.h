// The device identifier: an id of this program on this machine, derived from the
// machine id the way sd_id128_get_machine_app_specific derives it, so the raw machine id
// never leaves the process and other programs cannot correlate it.
//
// Threads: any thread; reads the files on every call and keeps nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace nolu::commands {

// The machine id files, tried in this order.
std::vector<std::filesystem::path> machine_id_files();

// The first candidate that holds a machine id (32 hexadecimal digits, an optional line
// break) gives HMAC-SHA256(key = machine id, message = this program's id), its first
// 16 bytes marked as a version-4 UUID, written in lower case with hyphens. Fails with the
// reason of each candidate when none holds one.
Result<std::string> read_device_id(const std::vector<std::filesystem::path>& candidates);

}  // namespace nolu::commands
