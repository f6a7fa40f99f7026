/*
 * Builds the application context on a separate thread with a chosen stack size and hands it back
 * to the caller. A ThreadJob on the caller's stack carries the builder in and the value or failure
 * text out. Either failure ends the process with status 101 in create_context.
 */
#include "app/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>

#include "app/fatal.h"
#include "base/runtime.h"

namespace nolu::app {
namespace {

struct ThreadJob {
  std::function<AppContext()> build;
  std::optional<AppContext> value;
  std::string failure;
};

void* run_job(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    // An exception must not leave a pthread start routine, so it becomes text here.
    job->value = job->build();
  } catch (...) {
    job->failure = rt::detail::describe_exception(std::current_exception());
  }
  return nullptr;
}

}  // namespace

Result<AppContext, BigStackError> run_with_stack(std::size_t stack_bytes, std::function<AppContext()> build) {
  ThreadJob job{std::move(build), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Err{BigStackError{true, std::strerror(rc)}};
  // The join must come before job is read or goes out of scope: the thread writes into this frame.
  pthread_join(thread, nullptr);
  if (!job.value) return Err{BigStackError{false, job.failure}};
  return std::move(*job.value);
}

AppContext create_context(std::function<AppContext()> build) {
  auto context = run_with_stack(kContextThreadStackBytes, std::move(build));
  if (context.ok()) return std::move(context).value();
  if (context.error().thread_not_started) fatal("unable to create thread with 8MiB stack: " + context.error().text);
  std::string line = "generated context failed during creation: " + context.error().text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  ::_exit(kFatalExitStatus);
}

}  // namespace nolu::app
