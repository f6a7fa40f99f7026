// How the program's C++ allocations are served (large_blocks.cpp replaces the global
// operator new and delete of every program that links the base library).
//
// A picture, a file read whole or an encoded output of a few megabytes is written once,
// front to back, right after it is allocated. Backed by 4 KiB pages, that first pass takes
// a page fault per 4 KiB, and on a virtual machine those faults cost more than the decoding
// itself (a 4000x3000 RGB picture: about 9,000 faults, 100 ms). So a block of at least
// kLargeBlockBytes starts on a 2 MiB boundary and its whole 2 MiB spans are marked for
// transparent huge pages: one fault per 2 MiB where the kernel allows it (its setting
// "madvise" or "always"); where it does not, nothing changes.
//
// Everything else is plain malloc, and every block is released with free, so a block that
// crosses a library boundary (made with new here, freed with delete there) stays sound.
#pragma once

#include <cstddef>

namespace nolu::base {

inline constexpr std::size_t kLargeBlockBytes = std::size_t{2} << 20;

}  // namespace nolu::base
