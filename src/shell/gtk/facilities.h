// The shell's own facilities as the page calls them ("plugin:fs|read_dir", ...), after the
// window's permission check. The file-system, path, app, deep-link, log and event
// facilities are answered here; dialogs, opening URLs, revealing files and restarting go
// through a FacilityHost (the GTK window; tests use their own). The updater and the
// protected sign-in storage block on the network or D-Bus, so their calls run on the
// blocking pool (BlockingFacilities).
//
// Answers of the blocking facilities:
//   plugin:updater|check                {}                          -> null | update (updater/updater.h)
//   plugin:updater|download_and_install {rid, onEvent?: channel}    -> null; progress as JSON text blocks
//   plugin:resources|close              {rid}                       -> null
//   plugin:secure-store|get             {key}                       -> text | null
//   plugin:secure-store|set             {key, value: text}          -> null
//   plugin:secure-store|delete          {key}                       -> null
//
// One dialog at a time: while a dialog waits for the user, another plugin:dialog request is
// answered "another dialog is still open: answer it first".
//
// Threads: call() runs on the thread that delivers page calls (the GTK thread); replies
// may come later, from the host's callbacks on that same thread or from a pool thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "host/command_router.h"
#include "shell/config.h"
#include "shell/permissions_scope.h"

namespace nolu::shell {
class SecureStore;
namespace updater {
class Updater;
}
}  // namespace nolu::shell

namespace nolu::shell::gtk {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, "*" for all
};

struct OpenDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::string default_path;
  bool multiple = false;
  bool directory = false;
};

struct SaveDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::string default_path;
};

struct MessageDialogRequest {
  std::string title;
  std::string message;
  std::string kind;  // "info", "warning" or "error"
  std::string ok_label;
  std::string cancel_label;
  bool confirm = false;  // OK and Cancel instead of OK alone
};

// The dialogs the page opens. `done` is called once, on the GTK thread.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Answers the picked paths; none when the user cancelled.
  virtual void open_dialog(const OpenDialogRequest& request, std::function<void(std::vector<std::string>)> done) = 0;
  virtual void save_dialog(const SaveDialogRequest& request, std::function<void(std::optional<std::string>)> done) = 0;
  // Answers whether the user confirmed (always true for a message without Cancel).
  virtual void message_dialog(const MessageDialogRequest& request, std::function<void(bool)> done) = 0;
};

class FacilityHost : public DialogHost {
 public:
  virtual Status open_url(const std::string& url) = 0;
  virtual Status reveal(const std::vector<std::string>& paths) = 0;
  virtual void restart() = 0;
};

// The facilities whose calls block; each may be left out (its keys are then not served).
struct BlockingFacilities {
  std::shared_ptr<updater::Updater> updater;
  std::shared_ptr<SecureStore> secure_store;
  // Sends one block to a page channel (the updater's progress); may be called from any thread.
  std::function<Status(std::uint32_t channel_id, std::vector<std::uint8_t> bytes)> send_channel;
};

class Facilities {
 public:
  Facilities(const AppConfig& config, std::vector<std::string> launch_args, std::shared_ptr<WindowScopes> scopes,
             FacilityHost* host, BlockingFacilities blocking = {});

  // Answers `key` when a facility serves it; false when none does (the caller answers
  // "Command ... not found"). The window's permission check comes before.
  bool call(std::string_view key, const nlohmann::json& args, const host::Reply& reply);

  // Synchronous part, for the facilities that need no host (tests call it directly).
  std::optional<Result<nlohmann::json>> call_now(std::string_view key, const nlohmann::json& args);

 private:
  Result<nlohmann::json> read_dir(const nlohmann::json& args) const;
  Result<nlohmann::json> stat(const nlohmann::json& args) const;
  Result<nlohmann::json> resolve_directory(const nlohmann::json& args) const;
  Result<nlohmann::json> log(const nlohmann::json& args) const;
  Result<nlohmann::json> open_url(const nlohmann::json& args);
  Result<nlohmann::json> reveal(const nlohmann::json& args);
  Result<std::string> checked_path(const nlohmann::json& args) const;
  void open_dialog(const nlohmann::json& args, const host::Reply& reply);
  void save_dialog(const nlohmann::json& args, const host::Reply& reply);
  void message_dialog(const nlohmann::json& args, bool confirm, const host::Reply& reply);
  bool call_blocking(std::string_view key, const nlohmann::json& args, const host::Reply& reply);
  // Marks a dialog open and answers the mark its answer clears; none while one is open.
  std::shared_ptr<bool> dialog_opened();

  const AppConfig& config_;
  std::optional<std::string> deep_link_;
  std::shared_ptr<WindowScopes> scopes_;
  FacilityHost* host_;
  BlockingFacilities blocking_;
  // Whether a dialog waits for the user; one at a time, a second request is refused.
  std::shared_ptr<bool> dialog_open_ = std::make_shared<bool>(false);
};

// A path argument as the page sends it: a plain path, or a "file://" URL. Fails as
// check_path_from_outside does for a path holding a NUL (also one written "%00" in a URL).
Result<std::string> path_from_argument(std::string_view value);

// The paths of a dialog's or a drop's answer that pass check_path_from_outside, in order;
// the others are logged and left out.
std::vector<std::string> paths_from_outside(std::vector<std::string> paths);

// A picked or dropped path as the page gets it: the path itself when it is UTF-8. The
// page-bound writer would turn the other bytes into U+FFFD, a name that is no file's, so
// such a path goes as a "file://" URL with its bytes percent-encoded (path_from_argument
// reads it back to the same bytes): the page lists it among the files it could not add,
// named as the URL decodes, instead of taking a name that leads nowhere. A listing
// ("plugin:fs|read_dir") gives such an entry its URL as "fileUrl" beside the name.
std::string path_for_page(const std::string& path);
std::vector<std::string> paths_for_page(const std::vector<std::string>& paths);

}  // namespace nolu::shell::gtk
