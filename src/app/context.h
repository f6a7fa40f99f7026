// The application context: the packaged configuration, the page's packed files and the
// window's command permissions (shell/generated_context.h). It is built once, on a thread
// of its own with an 8 MiB stack, so that the large constant data of the packaged user
// interface never meets the main thread's stack limit, and handed to the window shell.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"
#include "shell/generated_context.h"

namespace nolu::app {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
// The name of the thread that builds the context (at most 15 bytes, the kernel's limit).
inline constexpr const char* kContextThreadName = "create-context";

using AppContext = shell::GeneratedContext;

// Makes the context; the programs that serve the page pass shell::generated_context (the
// page library), so that this library and its tests do not wait for the page build.
using ContextBuilder = std::function<AppContext()>;

// Runs `build` on a new thread named kContextThreadName with a stack of `stack_bytes` and
// waits for it. Fails with the system's text when the thread cannot be made, or with the
// description of the exception that ended `build`.
struct BigStackError {
  bool thread_not_started = false;
  std::string text;
};
Result<AppContext, BigStackError> run_with_stack(std::size_t stack_bytes, std::function<AppContext()> build);

// Builds the context on the 8 MiB thread. A thread that cannot start is a fatal error
// "unable to create thread with 8MiB stack: ..."; a builder that fails writes one line
// to standard error and ends the process with status 101.
AppContext create_context(ContextBuilder build);

}  // namespace nolu::app
