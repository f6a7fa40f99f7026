// The self-updater behind `plugin:updater|check`, `plugin:updater|download_and_install`
// and `plugin:resources|close`.
//
//   check()  asks the configured endpoint; answers the JSON text "null" (nothing newer, or
//            no endpoint configured: an unconfigured build never asks) or the update
//            {"rid", "currentVersion", "version", "date", "body", "rawJson"}; `rid` is the
//            handle the other two calls take.
//   download_and_install(rid, progress)  reads the public key first (an empty or malformed
//            key refuses every package), makes sure the program is a portable install this
//            user may replace, downloads the package into a file of its own as it arrives
//            (`package_file.h`; within the size limit and the time its length allows,
//            `download_deadline.h`), verifies its minisign signature from that file, and only
//            then replaces the program. Progress events are JSON texts:
//            {"event":"Started","data":{"contentLength":N|null}},
//            {"event":"Progress","data":{"chunkLength":N}}, {"event":"Finished"}.
//   close(rid)  forgets a handle (unknown handles are ignored).
//
// Threads: check and download_and_install block (network, disk): call them from a pool
// thread. The handle table is locked, so calls may come from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/steady_clock.h"
#include "shell/config.h"
#include "shell/updater/download_deadline.h"
#include "shell/updater/http_get.h"
#include "shell/updater/install.h"

namespace nolu::shell::updater {

struct Release;
class PackageFile;

struct UpdaterSettings {
  std::string endpoint;  // empty: updates are not configured
  std::string pubkey;    // base64 of the minisign public key file
  std::string current_version;
  std::filesystem::path program;  // the file an installation replaces
  std::uint64_t max_package_bytes = 512ull << 20;
  DownloadLimits download_limits;
  // Where the package is written as it downloads; empty: paths::update_downloads_dir().
  std::filesystem::path download_folder;
  clock::SteadyClockPtr clock = clock::system_steady_clock();
  InstallRules install_rules = InstallRules::of_this_process();
};

// The packaged configuration's settings: its one endpoint (none configured: an empty text).
UpdaterSettings settings_from(const AppConfig& config, std::filesystem::path program);

class Updater {
 public:
  using ProgressSink = std::function<void(const std::string& event_json)>;

  explicit Updater(UpdaterSettings settings, HttpGet get = http_get);
  ~Updater();

  Result<std::string> check();
  Status download_and_install(std::uint32_t rid, const ProgressSink& progress);
  void close(std::uint32_t rid);

 private:
  std::shared_ptr<const Release> release_of(std::uint32_t rid) const;
  Result<std::filesystem::path> download_folder() const;
  Result<std::unique_ptr<PackageFile>> download(const std::string& url, const ProgressSink& progress) const;

  const UpdaterSettings settings_;
  const HttpGet get_;
  mutable std::mutex mutex_;  // guards next_rid_ and releases_; never held across a download
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, std::shared_ptr<const Release>> releases_;
};

}  // namespace nolu::shell::updater
