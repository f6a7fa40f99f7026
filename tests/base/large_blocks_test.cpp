#include "base/large_blocks.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nolu {
namespace {

// The VmFlags line of the mapping of this process that holds `address`, or "" when none does.
std::string vm_flags_of(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

bool kernel_has_huge_pages() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  return setting.good();
}

TEST(LargeBlocks, APhotoSizedBufferStartsOnAHugePageAndAsksForHugePages) {
  // A 2600x2300 RGB photo, as a vector like Picture::bytes.
  std::vector<std::uint8_t> picture(std::size_t{2600} * 2300 * 3);
  const auto address = reinterpret_cast<std::uintptr_t>(picture.data());
  EXPECT_EQ(address % base::kLargeBlockBytes, 0u);
  if (!kernel_has_huge_pages()) GTEST_SKIP() << "this kernel has no transparent huge pages";
  EXPECT_NE(vm_flags_of(picture.data()).find(" hg"), std::string::npos) << vm_flags_of(picture.data());
  // Written and read back whole, as any other buffer.
  for (std::size_t i = 0; i < picture.size(); i += 4093) picture[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < picture.size(); i += 4093) ASSERT_EQ(picture[i], static_cast<std::uint8_t>(i));
}

TEST(LargeBlocks, SmallAndEmptyBlocksAreDistinctUsableBlocks) {
  std::unique_ptr<char[]> empty_a(new char[0]);
  std::unique_ptr<char[]> empty_b(new char[0]);
  EXPECT_NE(empty_a.get(), nullptr);
  EXPECT_NE(empty_a.get(), empty_b.get());
  auto text = std::make_unique<std::string>(1000, 'x');
  EXPECT_EQ(text->size(), 1000u);
}

int handler_calls = 0;
void give_up() {
  ++handler_calls;
  std::set_new_handler(nullptr);
}

TEST(LargeBlocks, AnImpossibleSizeAsksTheNewHandlerThenThrowsOrGivesNull) {
  const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 2;
  handler_calls = 0;
  std::set_new_handler(give_up);
  // Kept in a volatile so that the compiler cannot drop the unused allocation.
  void* volatile block = nullptr;
  EXPECT_THROW(block = ::operator new(impossible), std::bad_alloc);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(handler_calls, 1);

  handler_calls = 0;
  std::set_new_handler(give_up);
  block = ::operator new(impossible, std::nothrow);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(handler_calls, 1);
}

// Bytes malloc holds in mappings of their own (given back to the system when freed).
std::size_t mapped_bytes() { return ::mallinfo2().hblkhd; }

TEST(LargeBlocks, EachLargeBlockFreedInTurnGoesBackToTheSystem) {
  // Left to slide, the threshold rises to the first freed block's size, and the smaller
  // ones after it would stay in the thread's arena once freed. On a worker thread, as a
  // job's pictures are.
  std::thread([] {
    for (const bool through_new : {false, true}) {
      for (const std::size_t bytes : {std::size_t{24} << 20, std::size_t{20} << 20, base::kMmapThresholdBytes + 4096}) {
        SCOPED_TRACE(std::to_string(bytes) + (through_new ? " bytes through new" : " bytes through malloc"));
        const std::size_t before = mapped_bytes();
        // Kept in a volatile so that the compiler cannot drop the allocation and its free.
        void* volatile block = through_new ? ::operator new(bytes) : std::malloc(bytes);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, bytes);
        EXPECT_GE(mapped_bytes(), before + bytes);
        through_new ? ::operator delete(block) : std::free(block);
        EXPECT_EQ(mapped_bytes(), before);
      }
    }
  }).join();
}

}  // namespace
}  // namespace nolu
