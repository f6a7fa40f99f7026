// What the memory benchmark's cases share: little-endian bytes for the files they write by
// hand, the machine's memory as the program's picture budget sees it, and MiB.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace nolu::bench {

inline double mib_of(long kib) { return kib / 1024.0; }

inline void put_le16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

inline void put_le32(std::string& out, std::uint32_t value) {
  put_le16(out, value & 0xffff);
  put_le16(out, value >> 16);
}

inline long available_kib() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);)
    if (line.rfind("MemAvailable:", 0) == 0) return std::strtol(line.c_str() + 13, nullptr, 10);
  return 0;
}

// The picture budget the program takes: min(2 GiB, a quarter of the memory).
inline double budget_mib() {
  const double ram_mib = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
  return std::min(2048.0, ram_mib / 4);
}

// What the memory cases aim at for the whole process: the budget and 300 MB besides.
inline double budget_aim_mib() { return budget_mib() + 300 * 1e6 / (1024.0 * 1024.0); }

}  // namespace nolu::bench
