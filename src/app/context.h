// The application context: what the packaged configuration tells the shell (identifier,
// the deep-link scheme, the windows to create). It is built once, on a thread of its own
// with an 8 MiB stack, so that the large constant data of the packaged user interface
// never meets the main thread's stack limit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace nolu::app {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

struct AppContext {
  std::string identifier = "com.nolu";
  std::string deep_link_scheme = "nolu";
  std::vector<std::string> windows = {"main"};
};

// The packaged configuration.
AppContext generated_context();

// Runs `build` on a new thread with a stack of `stack_bytes` and waits for it. Fails with
// the system's text when the thread cannot be made, or with the description of the
// exception that ended `build`.
struct BigStackError {
  bool thread_not_started = false;
  std::string message;
};
Result<AppContext, BigStackError> run_with_stack(std::size_t stack_bytes, std::function<AppContext()> build);

// Builds the context on the 8 MiB thread. A thread that cannot start is a fatal error
// "unable to create thread with 8MiB stack: ..."; a builder that fails writes one line
// to standard error and ends the process with status 101.
AppContext create_context(std::function<AppContext()> build = generated_context);

}  // namespace nolu::app
