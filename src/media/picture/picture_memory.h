// How a road of this layer counts the pictures it decodes against the process's one memory
// budget before it decodes them. The budget is the picture layer's (imaging/memory_budget.h),
// which this layer cannot name: a road is handed a PictureMemory by whoever runs it, and
// asks it for what its decode holds at most.
//
// Who makes one: the command or queue step that runs the road, from the budget it was given
// (commands::AppServices::memory, the queue's job runners), through the picture layer's
// makers: a card's or thumbnail's asks (imaging::card_picture_memory), the probe's, the
// details' and the image information's (imaging::probe_picture_memory), a job's road beside
// its codecs (imaging::job_picture_memory). The maker's rules say whether an ask waits, for
// whom, and how a refusal is worded; an empty PictureMemory counts nothing (tests, and the
// readers of the program's own outputs).
//
// How a road asks: take_picture_memory(memory, bytes, width, height) before the decode, the
// width and height being those of the largest picture decoded (the refusal names them), and
// the returned hold kept until the pictures are freed; its bytes go back when the last copy
// of the hold is destroyed. A road holds at most one hold at a time on its thread: it gives
// one back before it asks again, so no ask waits behind its own thread's hold (a job that
// needs more beside its own lease grows that lease instead: MemoryBudget::Lease::grow).
//
// Threads: a PictureMemory may be copied to and called on any number of threads at once; an
// ask blocks its caller while it waits (see the maker for how long).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"

namespace nolu::media {

// Holds the bytes of one ask until destroyed.
using PictureHold = std::shared_ptr<void>;

// Takes `bytes` for decoding a width x height picture, or fails with the refusal's text.
using PictureMemory =
    std::function<Result<PictureHold>(std::uint64_t bytes, std::uint32_t width, std::uint32_t height)>;

// `memory`'s hold of `bytes`, or an empty hold when `memory` is empty (nothing counted).
inline Result<PictureHold> take_picture_memory(const PictureMemory& memory, std::uint64_t bytes, std::uint32_t width,
                                               std::uint32_t height) {
  if (!memory) return PictureHold();
  return memory(bytes, width, height);
}

}  // namespace nolu::media
