// An input stream over part of an open file, for the asset scheme's answers.
#pragma once

#include <gio/gio.h>

#include <cstdint>

#include "shell/gtk/gobject_ptr.h"
#include "shell/unique_fd.h"

namespace nolu::shell::gtk {

// Bytes [first, first + length) of the file behind `fd`; the stream owns the descriptor
// and closes it when it is closed or released. Reads go through pread at the stream's own
// offset, so the descriptor's position does not matter. The stream offers no polling, so
// GIO runs the asynchronous reads WebKit makes on its worker threads and the GTK thread
// never waits for the disk. A file that shrinks meanwhile ends the stream early.
ObjectRef<GInputStream> file_range_stream(UniqueFd fd, std::uint64_t first, std::uint64_t length);

}  // namespace nolu::shell::gtk
