// Packing the application's log folder into one ZIP archive in the private temporary
// folder, named "nolu-logs-" + seconds since the epoch + ".zip".
//
// Threads: blocking; run it on the blocking pool. Exports at the same time work on their
// own temporary files; the one renamed last owns the archive name.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace nolu::commands {

// Appends every regular file below `folder`, depth first in the order the file system
// lists them. Links to files are followed; links to folders are not (a link back up the
// tree would never end). A missing folder adds nothing. The first error ends the walk.
Status collect_log_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// Packs the log folder (created when missing) and answers the archive's path. The archive
// is written to a fresh name made with O_EXCL and then renamed over the final name, so a
// file or link planted under that name is replaced, never written through. When an entry
// fails, what was written so far is closed and kept under the final name.
Result<std::string> export_logs_archive_body();

}  // namespace nolu::commands
