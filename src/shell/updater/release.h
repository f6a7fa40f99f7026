// The update server's answer and the version rule.
//
// The answer is one JSON object: `version` (a semantic version, "v" in front allowed),
// optional `notes` and `pub_date` (texts), and the package for this platform either in
// `platforms` → "linux-x86_64" → {`url`, `signature`} or as top-level `url` and
// `signature` (the base64 of the package's .minisig file). The page reads further fields
// (`mandatory`) from the same answer itself; they are kept in `raw_json`.
//
// Threads: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu::shell::updater {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct ReleasePackage {
  std::string url;
  std::string signature;
};

struct Release {
  std::string version;  // without a leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<ReleasePackage> package;  // absent when the answer names none for this platform
  std::string raw_json;                   // the whole answer, as written by the ipc writer
};

Result<Release> read_release(std::string_view json_text);

// Compares two semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]; build data is
// ignored, a pre-release sorts before its release): negative, zero or positive. Nothing
// when either text is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// A package's signature only proves who made the package, not which release it is: a
// server could offer an older signed package under a newer `version`. So the signed
// trusted comment names the version ("version=X.Y.Z", one field among blank-separated
// fields, "v" in front allowed) and it must be the offered version, and the offer must be
// newer than the installed one. Refusals end with ": the package is refused".
Status check_signed_release(std::string_view trusted_comment, std::string_view offered_version,
                            std::string_view installed_version);

}  // namespace nolu::shell::updater
