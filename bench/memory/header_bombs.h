// Small files whose headers claim huge pictures, through the reads every page runs as soon
// as a file is added; each run (ffprobe's too) under an address-space cap, so that a reader
// that does not keep to the picture budget fails inside the cap instead of taking the
// machine. A run killed or refused shows as such in its row, and so does one whose address
// space reached the cap (where allocations may have been refused by the cap itself).
#pragma once

#include <filesystem>

namespace nolu::bench {

// A 47 KB icon of 200 entries, each a PNG whose header says 11000x11000: probe_media_info,
// get_detailed_media_info and a card batch, each in a session of its own, beside ffprobe.
bool bench_icon_bomb(const std::filesystem::path& dir);

// Eight 1,080-byte run-length BMPs and four 5 MB run-length TGAs, all saying 11520x11520,
// in one card batch, beside ffprobe on each file.
bool bench_run_length_batch(const std::filesystem::path& dir);

}  // namespace nolu::bench
