// Reading a list of independent items on a few threads while keeping the answer a single
// thread would give: the values in list order, or the failure of the earliest failing item.
//
// Threads: `read` is called on up to `workers` threads at once (the caller's thread and
// workers - 1 of its own; fewer when no more can be started), each call with its own index;
// it must be safe to call concurrently. Every thread is joined before `read_in_order`
// returns. Once an item fails, no item after it is
// started (items before it still are, since one of them may fail too and is the one to
// report); items already running are waited for.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/result.h"

namespace nolu::base {

// The number of threads for `items` reads: the cores, at most `cap`, never more than the items.
inline std::size_t reading_workers(std::size_t items, std::size_t cap) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({cores, cap, items}));
}

template <class T>
Result<std::vector<T>> read_in_order(std::size_t count, std::size_t workers,
                                     const std::function<Result<T>(std::size_t index)>& read) {
  std::vector<std::optional<Result<T>>> slots(count);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failed{count};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      if (i > first_failed.load()) return;
      slots[i].emplace(read(i));
      if (!slots[i]->ok()) {
        std::size_t seen = first_failed.load();
        while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
        }
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < std::min(workers, count); ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the threads already started and this one share the work
      }
    }
    work();
  }
  std::vector<T> values;
  values.reserve(count);
  for (auto& slot : slots) {
    // Every item before the first failure was read, so the first unread slot comes after it.
    if (!slot->ok()) return Err{slot->take_error()};
    values.push_back(std::move(*slot).value());
  }
  return values;
}

}  // namespace nolu::base
