// Work that a job runs beside its own on a thread of its own, for independent steps
// whose results it takes later (opening a file twice at once, for instance).
//
// Threads: `work` runs on a new thread named `name` (at most 15 characters), or, when no
// thread can be started, on the caller's thread at get(). The returned future's get()
// gives the work's value; its destructor waits for the work to end, so nothing the work
// captured by reference may go before the future does. Exceptions thrown by `work` come
// out of get().
#pragma once

#include <pthread.h>

#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace nolu::base {

template <class Work>
std::future<std::invoke_result_t<Work>> start_beside(const char* name, Work work) {
  // Shared, so that the work is still whole when no thread could be started.
  auto shared = std::make_shared<Work>(std::move(work));
  try {
    return std::async(std::launch::async, [name, shared] {
      pthread_setname_np(pthread_self(), name);
      return (*shared)();
    });
  } catch (const std::system_error&) {
    // No thread to spare: the work runs when its value is asked for.
    return std::async(std::launch::deferred, [shared] { return (*shared)(); });
  }
}

}  // namespace nolu::base
