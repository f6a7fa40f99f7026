// The shell's facilities, registered in a fixed order before the context is built.
// Each window shell plugs its own part in through the hook (the GTK shell wires the
// opener, dialogs and so on); the log facility's own step sets up the log facade, so
// nothing may log before it: earlier records go to standard error.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace nolu::app {

enum class Facility { Opener, DeepLink, Log, Updater, Process, FileSystem, Dialog };

inline constexpr std::array<Facility, 7> kFacilityOrder = {
    Facility::Opener,  Facility::DeepLink,   Facility::Log,    Facility::Updater,
    Facility::Process, Facility::FileSystem, Facility::Dialog,
};

std::string_view facility_name(Facility facility);

// What a window shell does when a facility is registered. A failure is a fatal error.
using FacilityHook = std::function<Status(Facility)>;

// Registers every facility in kFacilityOrder: the log facade (global level Info, SQL
// records at Warn, standard output and the ".log" file) at Log, then the hook for each.
// `on_registered` (tests) sees each facility as it is registered.
void register_facilities(const FacilityHook& hook, const std::function<void(Facility)>& on_registered = {});

// Sets up the log facade. A log folder that cannot be used leaves logging on standard
// error and is reported there; start-up goes on.
Status init_logging();

}  // namespace nolu::app
