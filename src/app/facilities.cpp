/*
 * Walks kFacilityOrder once, running for each facility its own set-up, the shell's hook and then
 * the observer. A logging failure is printed and start-up goes on, while a failed hook ends the
 * process through fatal().
 */
#include "app/facilities.h"

#include <cstdio>
#include <string>

#include "app/fatal.h"
#include "base/log.h"
#include "base/paths.h"

namespace nolu::app {

std::string_view facility_name(Facility facility) {
  switch (facility) {
    case Facility::Opener: return "opener";
    case Facility::DeepLink: return "deep-link";
    case Facility::Log: return "log";
    case Facility::Updater: return "updater";
    case Facility::Process: return "process";
    case Facility::FileSystem: return "fs";
    case Facility::Dialog: return "dialog";
  }
  return "unknown";
}

Status init_logging() {
  auto dir = paths::log_dir();
  if (!dir.ok()) return err(dir.error());
  log::Options options;
  options.log_dir = *dir;
  return log::init(options);
}

void register_facilities(const FacilityHook& hook, const std::function<void(Facility)>& on_registered) {
  for (Facility facility : kFacilityOrder) {
    if (facility == Facility::Log) {
      // Runs before the hook, so a hook called for Log already finds the facade set up, or its
      // failure reported.
      if (auto logging = init_logging(); !logging.ok())
        std::fprintf(stderr, "logging set-up failed: %s\n", logging.error().c_str());
    }
    if (hook) {
      if (auto installed = hook(facility); !installed.ok())
        fatal("failed to register the " + std::string(facility_name(facility)) + " facility: " + installed.error());
    }
    // Reached only after the hook succeeded, since fatal() does not return.
    if (on_registered) on_registered(facility);
  }
}

}  // namespace nolu::app
