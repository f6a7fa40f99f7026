/*
 * Turns an update server's answer into a replaced program in two calls joined by a numeric handle.
 * check() fetches the answer, compares versions and keeps the parsed release in releases_ under a
 * fresh rid; download_and_install() looks that release up, streams its package to a file, and
 * replaces the program once the signature and the signed comment have passed. The caller therefore
 * passes no address or version, only the rid. The mutex covers just the handle table, so network
 * and disk work runs outside it.
 */
#include "shell/updater/updater.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/paths.h"
#include "ipc/json.h"
#include "shell/log_targets.h"
#include "shell/updater/install.h"
#include "shell/updater/minisign.h"
#include "shell/updater/package_file.h"
#include "shell/updater/release.h"

namespace nolu::shell::updater {
namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxAnswerBytes = 1 << 20;
constexpr unsigned kCheckTimeoutSeconds = 30;
// The check is one small answer: it ends within the time the sign-in's token exchange has.
constexpr std::chrono::seconds kCheckTimeLimit{30};
constexpr unsigned kDownloadTimeoutSeconds = 120;
// The package may take long on a slow link, but must keep coming: slower than this over
// the timeout (a modem's tenth), the download ends. Its whole time is bounded apart from
// this (`DownloadLimits`), since a server sending just above the rate would go on for days.
constexpr std::uint64_t kDownloadMinBytesPerSecond = 1024;

bool is_success(unsigned status) { return status >= 200 && status < 300; }

json optional_json(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

void send(const Updater::ProgressSink& progress, const json& event) {
  if (progress) progress(ipc::write_json(event));
}

// The server's whole answer for the page; it was written by the ipc writer, so it reads back.
json raw_answer(const std::string& text) {
  // Text that does not parse becomes null here, so "rawJson" can be null while the rest of the
  // update is still answered.
  auto value = ipc::parse_json_text(text);
  return value.ok() ? std::move(*value) : json(nullptr);
}

}  // namespace

UpdaterSettings settings_from(const AppConfig& config, std::filesystem::path program) {
  UpdaterSettings settings;
  // Only the first endpoint counts; with an empty list the endpoint stays empty, and check()
  // answers "null" without a request.
  if (!config.updater_endpoints.empty()) settings.endpoint = config.updater_endpoints.front();
  settings.pubkey = config.updater_pubkey;
  settings.current_version = config.version;
  settings.program = std::move(program);
  return settings;
}

Updater::Updater(UpdaterSettings settings, HttpGet get) : settings_(std::move(settings)), get_(std::move(get)) {}

Updater::~Updater() = default;

Result<std::string> Updater::check() {
  if (settings_.endpoint.empty()) return std::string("null");
  HttpGetOptions options;
  options.max_bytes = kMaxAnswerBytes;
  options.timeout_seconds = kCheckTimeoutSeconds;
  options.time_limit = kCheckTimeLimit;
  NOLU_ASSIGN_OR_RETURN(HttpAnswer answer, get_(settings_.endpoint, options));
  // 204 lies inside the range is_success() accepts, so it is answered first; otherwise its empty
  // body would go on to read_release().
  if (answer.status == 204) return std::string("null");
  if (!is_success(answer.status)) return err("the update server answered with status " + std::to_string(answer.status));
  NOLU_ASSIGN_OR_RETURN(Release release, read_release(std::string_view(
                                             reinterpret_cast<const char*>(answer.body.data()), answer.body.size())));
  // The release is compared with the installed version: 0 or less means equal or older and answers
  // "null". A missing package is thus an error only when the release is newer.
  auto order = compare_versions(release.version, settings_.current_version);
  if (!order) return err("the installed version is not a version: " + settings_.current_version);
  if (*order <= 0) return std::string("null");
  if (!release.package) return err("the update server offers no package for " + std::string(kPlatformKey));

  log::info(kUpdaterLogTarget, "update {} available (installed {})", release.version, settings_.current_version);
  json update = {{"currentVersion", settings_.current_version},
                 {"version", release.version},
                 {"date", optional_json(release.pub_date)},
                 {"body", optional_json(release.notes)},
                 {"rawJson", raw_answer(release.raw_json)}};
  // The release is moved into the table below, so its texts have to be copied into the update
  // before that. The entry stays until close(), and each check that finds an update adds another
  // under the next rid: 1, then 2.
  std::lock_guard lock(mutex_);
  const std::uint32_t rid = next_rid_++;
  update["rid"] = rid;
  releases_.emplace(rid, std::make_shared<const Release>(std::move(release)));
  return ipc::write_json(update);
}

// Hands out shared ownership, so a close() during a download only removes the table's entry; the
// running call keeps its release alive.
std::shared_ptr<const Release> Updater::release_of(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = releases_.find(rid);
  return it == releases_.end() ? nullptr : it->second;
}

Result<std::filesystem::path> Updater::download_folder() const {
  if (!settings_.download_folder.empty()) return settings_.download_folder;
  auto folder = paths::update_downloads_dir();
  if (!folder.ok()) return err("cannot keep the update package: " + folder.error());
  return folder;
}

// The package goes to its file piece by piece as it arrives; the file is removed with the
// object that holds it, on every failure here too.
Result<std::unique_ptr<PackageFile>> Updater::download(const std::string& url, const ProgressSink& progress) const {
  NOLU_ASSIGN_OR_RETURN(std::filesystem::path folder, download_folder());
  NOLU_ASSIGN_OR_RETURN(std::unique_ptr<PackageFile> file, PackageFile::create(folder));
  DownloadDeadline deadline(settings_.download_limits, settings_.max_package_bytes, settings_.clock);
  HttpGetOptions options;
  options.max_bytes = settings_.max_package_bytes;
  options.timeout_seconds = kDownloadTimeoutSeconds;
  options.min_bytes_per_second = kDownloadMinBytesPerSecond;
  // The callbacks hold references to the deadline, the file and the sink, which all outlive the
  // get_ call below. The deadline learns the announced length first; an absent length is sent as
  // null.
  options.on_start = [&progress, &deadline](std::optional<std::uint64_t> length) {
    deadline.started(length);
    send(progress, {{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
  };
  options.body_sink = [&file](std::span<const std::uint8_t> piece) { return file->append(piece); };
  options.on_chunk = [&progress](std::size_t bytes) {
    send(progress, {{"event", "Progress"}, {"data", {{"chunkLength", bytes}}}});
  };
  options.keep_going = [&deadline] { return deadline.check(); };
  auto answer = get_(url, options);
  if (!answer.ok()) return err("the update package could not be downloaded: " + answer.error());
  if (!is_success(answer->status))
    return err("the update package could not be downloaded: status " + std::to_string(answer->status));
  // Means that the bytes have arrived, not that the update is accepted: the signature is checked
  // after this method returns.
  send(progress, {{"event", "Finished"}});
  return file;
}

Status Updater::download_and_install(std::uint32_t rid, const ProgressSink& progress) {
  auto release = release_of(rid);
  // A rid that was never given out, or was closed, fails here before any request is made.
  if (!release || !release->package) return err("no update with the handle " + std::to_string(rid));
  NOLU_ASSIGN_OR_RETURN(MinisignPublicKey key, read_public_key(settings_.pubkey));
  NOLU_TRY(check_portable_install(settings_.program, settings_.install_rules));
  NOLU_TRY(check_update_address(release->package->url));
  NOLU_ASSIGN_OR_RETURN(std::unique_ptr<PackageFile> package, download(release->package->url, progress));
  NOLU_ASSIGN_OR_RETURN(std::string trusted_comment,
                        verify_file_signature(key, release->package->signature, package->fd()));
  // The trusted comment comes out of the signature check, so it can be judged only after that
  // check has passed.
  NOLU_TRY(check_signed_release(trusted_comment, release->version, settings_.current_version));
  // The program is replaced from the same open descriptor that was verified, not from a file name
  // looked up again.
  NOLU_TRY(replace_program(settings_.program, package->fd(), settings_.install_rules));
  log::info(kUpdaterLogTarget, "update {} installed into {}", release->version, settings_.program.string());
  return {};
}

void Updater::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  releases_.erase(rid);
}

}  // namespace nolu::shell::updater
