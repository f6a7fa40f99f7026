// How the program's C++ allocations are served (large_blocks.cpp replaces the global
// operator new and delete of every program that links the base library).
//
// A picture, a file read whole or an encoded output of a few megabytes is written once,
// front to back, right after it is allocated. Backed by 4 KiB pages, that first pass takes
// a page fault per 4 KiB, and on a virtual machine those faults cost more than the decoding
// itself (a 4000x3000 RGB picture: about 9,000 faults, 100 ms). So a block of at least
// kMmapThresholdBytes, a mapping of its own (see below), starts on a kLargeBlockBytes
// boundary and its whole 2 MiB spans are marked for transparent huge pages: one fault per
// 2 MiB where the kernel allows it (its setting "madvise" or "always"); where it does not,
// nothing changes. Smaller blocks are left to malloc: they live in its arenas and are used
// again, so their first pass's faults are paid once, while a 2 MiB alignment there would
// split the free space around each block.
//
// Everything else is plain malloc, and every block is released with free, so a block that
// crosses a library boundary (made with new here, freed with delete there) stays sound.
//
// Every program that links the base library also starts with malloc's mmap threshold fixed
// at kMmapThresholdBytes (large_blocks.cpp sets it before main). Left to itself, glibc
// raises the threshold to the size of each mapped block freed, up to 32 MiB: after the
// first picture of a batch, the next ones (tens of megabytes each, ours, the decoders' and
// the encoders' alike) come from the threads' malloc arenas, where freed memory stays
// resident and fragmented, and a batch of photos on 8 threads kept gigabytes. Fixed, every
// block of at least the threshold is a mapping of its own, given back whole when freed.
#pragma once

#include <cstddef>

namespace nolu::base {

inline constexpr std::size_t kLargeBlockBytes = std::size_t{2} << 20;

// Below the threshold, blocks come from the arenas and are used again without new page
// faults: a video's frames, a GIF's working frames and the codecs' buffers (up to a few
// megabytes, made and freed once a frame) would otherwise cost a mapping and the faults of
// all their pages every time (measured: seven times the faults and a tenth more CPU for a
// 720p clip made into a GIF at glibc's starting 128 KiB; a 1920x1080 RGBA frame, 7.9 MiB,
// stays below). Above it sit the pictures of photos (12 megapixels of RGB: 34 MiB).
inline constexpr std::size_t kMmapThresholdBytes = std::size_t{8} << 20;
// The free top of an arena kept for the next blocks before it goes back to the system:
// twice the mmap threshold, the proportion glibc keeps while its thresholds slide. Fixing
// the mmap threshold would otherwise leave this at 128 KiB, and every frame-sized block
// freed at the top of a heap would be handed back only to fault in again.
inline constexpr std::size_t kTrimThresholdBytes = 2 * kMmapThresholdBytes;

// Hands the pages of freed blocks back to the system. Small blocks freed on a worker thread
// stay in that thread's malloc arena, whose pages the allocator keeps for later blocks (large
// ones are mappings of their own, see above); a batch of cards read on a few threads thus
// leaves megabytes of decoder state resident per batch, and a long session grows by that
// much again and again. Called when a batch of work has
// ended and freed what it held (its cost: a walk of the arenas, well under a millisecond
// per 100 MiB). Any thread.
void return_freed_memory();

// Bounds the number of malloc arenas of a long-lived process (the window, a headless
// session) to kLongSessionArenas. glibc gives threads up to eight arenas per core, and
// return_freed_memory cannot hand back the free top of a thread arena's heap: with dozens
// of arenas a session that reads pictures on changing threads keeps growing. A few arenas
// are shared by all threads without slowing the decoders (the small blocks come from
// per-thread caches). Call at start-up, before threads are made.
inline constexpr int kLongSessionArenas = 4;
void bound_malloc_arenas();

}  // namespace nolu::base
