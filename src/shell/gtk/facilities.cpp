/*
 * Answers the page's calls to the shell's own facilities: app details, directories, file metadata,
 * logging, dialogs, the updater and the secure store. Facilities::call tries the keys answered at
 * once, then those run on the blocking pool, then the dialogs and the restart; a key none of them
 * takes leaves the reply unused. Listing and stat check their path against the file-system scope,
 * which a dialog's picks extend through the shared scopes. path_for_page and path_from_argument
 * are a pair, so a name that is not UTF-8 can go to the page and come back. The dialogs share one
 * flag that admits one at a time.
 */
#include "shell/gtk/facilities.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/failure_texts.h"
#include "base/log.h"
#include "base/log_escape.h"
#include "base/text.h"
#include "base/paths.h"
#include "base/runtime.h"
#include "ipc/json.h"
#include "shell/assets/serving.h"
#include "shell/gtk/channels.h"
#include "shell/log_targets.h"
#include "shell/permissions.h"
#include "shell/secure_store.h"
#include "shell/updater/updater.h"

namespace nolu::shell::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// File names need not be UTF-8; the ipc writer keeps the answer readable JSON whatever they hold.
std::string answer_text(const json& value) { return ipc::write_json(value); }

void reply_with(const host::Reply& reply, Result<json> result) {
  if (result.ok()) reply(answer_text(*result));
  else reply(err(result.error()));
}

// A missing key and a value of another type both read as "", so callers cannot tell them from an
// empty text. Where that matters, text_arg is used.
std::string string_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Only a JSON true counts; 1 or "true" reads as false.
bool bool_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// The options object of a dialog or file-system call ({"options": {...}}), or the
// arguments themselves when the page sent them flat.
const json& options_of(const json& args) {
  // The result refers into `args` and is valid only as long as they are. An "options" that is not
  // an object is ignored.
  auto it = args.find("options");
  if (it != args.end() && it->is_object()) return *it;
  return args;
}

// Entries that are not objects are skipped. One without a name or extensions is kept with those
// parts empty.
std::vector<FileFilter> filters_of(const json& options) {
  std::vector<FileFilter> filters;
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return filters;
  for (const auto& item : *it) {
    if (!item.is_object()) continue;
    FileFilter filter;
    filter.name = string_arg(item, "name");
    if (auto ext = item.find("extensions"); ext != item.end() && ext->is_array())
      for (const auto& e : *ext)
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
    filters.push_back(std::move(filter));
  }
  return filters;
}

fs::path env_dir_or_home(const char* name, const char* home_relative) {
  const char* value = std::getenv(name);
  // Only an absolute value is used; an unset, empty or relative one gives way to the directory
  // under home. With no home either, the path is empty.
  if (value && *value == '/') return value;
  auto home = paths::home_dir();
  return home.ok() ? *home / home_relative : fs::path();
}

std::int64_t time_ms(const struct timespec& t) {
  // Widened before the multiplication, so a 32-bit time_t cannot overflow. 12 s and 345678901 ns
  // give 12000 + 345 = 12345.
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

Result<std::uint32_t> rid_arg(const json& args) {
  auto it = args.find("rid");
  // The range is tested on the 64-bit value before narrowing, since 4294967296 would otherwise
  // become id 0. Negative numbers and fractions are refused as well.
  if (it == args.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
    return err("invalid args `rid` for command: a resource id is required");
  return it->get<std::uint32_t>();
}

// Unlike string_arg, this fails on a missing or non-text value; an empty text passes.
Result<std::string> text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return err(std::string("invalid args `") + key + "` for command: a text is required");
  return it->get<std::string>();
}

// Runs `job` on the blocking pool and answers with its JSON text or error.
void answer_from_pool(const host::Reply& reply, std::function<Result<std::string>()> job) {
  // The job owns a copy of the reply, because the call that posted it returns first. An exception
  // from the job becomes an error answer, so the page's call does not stay open.
  rt::blocking_pool().post([reply, job = std::move(job)] {
    try {
      reply(job());
    } catch (const std::exception& e) {
      reply(err(std::string("facility failed: ") + e.what()));
    }
  });
}

// GTK runs one modal dialog at a time: a second one opened over it (a double click, a second
// picker) would be answered by the first one's clicks, or torn down under them.
constexpr const char* kDialogBusyText = failure_text::kDialogBusy;

// A reply carries JSON text that the bridge places after "value": in its answer, so success
// without a value has to be the word null and not an empty text.
Result<std::string> null_answer(Status status) {
  if (!status.ok()) return err(status.error());
  return std::string("null");
}

// Runs on the blocking pool. Any key other than get and set is taken as the delete, so the caller
// must pass only the three keys that call_blocking selects.
Result<std::string> secure_store_answer(SecureStore& store, std::string_view key, const json& args) {
  NOLU_ASSIGN_OR_RETURN(std::string name, text_arg(args, "key"));
  if (key == "plugin:secure-store|get") {
    NOLU_ASSIGN_OR_RETURN(std::optional<std::string> value, store.get(name));
    // A found value is written as a JSON string, so a stored text "null" arrives in quotes and
    // differs from the bare null of a missing entry.
    return value ? answer_text(json(*value)) : std::string("null");
  }
  if (key == "plugin:secure-store|set") {
    NOLU_ASSIGN_OR_RETURN(std::string value, text_arg(args, "value"));
    return null_answer(store.set(name, value));
  }
  return null_answer(store.remove(name));
}

}  // namespace

Result<std::string> path_from_argument(std::string_view value) {
  constexpr std::string_view kFileScheme = "file://";
  std::string path(value);
  if (value.substr(0, kFileScheme.size()) == kFileScheme) {
    std::string_view rest = value.substr(kFileScheme.size());
    // "file://localhost/x" and "file:///x" both name "/x".
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    path = text::percent_decode(rest);
  }
  // Checked after the decoding, so that the check sees the very bytes the file system would get.
  NOLU_TRY(check_path_from_outside(path));
  return path;
}

// An unusable path is logged and dropped while the others stay in order, so one bad name does not
// spoil a whole pick or drop.
std::vector<std::string> paths_from_outside(std::vector<std::string> paths) {
  std::erase_if(paths, [](const std::string& path) {
    auto checked = check_path_from_outside(path);
    if (!checked.ok()) log::warn(kFacilityLogTarget, "{}; the path is left out", checked.error());
    return !checked.ok();
  });
  return paths;
}

std::string path_for_page(const std::string& path) {
  if (text::is_valid_utf8(path)) return path;
  // RFC 3986's unreserved characters and the separator stand as they are.
  constexpr std::string_view kKept = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";
  std::string url = "file://";
  for (const char c : path) {
    // The cast matters where char is signed: the byte E9 would otherwise be formatted as a
    // negative number.
    if (kKept.find(c) != std::string_view::npos) url += c;
    else url += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return url;
}

std::vector<std::string> paths_for_page(const std::vector<std::string>& paths) {
  std::vector<std::string> answered;
  answered.reserve(paths.size());
  for (const std::string& path : paths) answered.push_back(path_for_page(path));
  return answered;
}

// `host` may be null; the opener, dialog and restart keys are then not taken. The blocking
// services may be absent too, and their keys are then passed over in the same way.
Facilities::Facilities(const AppConfig& config, std::vector<std::string> launch_args,
                       std::shared_ptr<WindowScopes> scopes, FacilityHost* host, BlockingFacilities blocking)
    : config_(config),
      deep_link_(launch_deep_link(launch_args, config)),
      scopes_(std::move(scopes)),
      host_(host),
      blocking_(std::move(blocking)) {}

// True means that the reply was used or will be, even if with an error. False leaves it untouched,
// and the bridge then answers that the command was not found, so no branch may reply and return
// false.
bool Facilities::call(std::string_view key, const json& args, const host::Reply& reply) {
  if (auto now = call_now(key, args)) {
    reply_with(reply, std::move(*now));
    return true;
  }
  if (call_blocking(key, args, reply)) return true;
  if (!host_) return false;
  if (key == "plugin:dialog|open") {
    open_dialog(args, reply);
  } else if (key == "plugin:dialog|save") {
    save_dialog(args, reply);
  } else if (key == "plugin:dialog|message") {
    message_dialog(args, false, reply);
  } else if (key == "plugin:dialog|confirm") {
    message_dialog(args, true, reply);
  } else if (key == "plugin:process|restart") {
    // Answered before the restart is asked for, since the page may not be there to receive
    // anything afterwards.
    reply(std::string("null"));
    host_->restart();
  } else {
    return false;
  }
  return true;
}

// An empty optional means that the key is not handled here and the search goes on. A Result
// holding an error is a finished answer and ends it.
std::optional<Result<json>> Facilities::call_now(std::string_view key, const json& args) {
  if (key == "plugin:app|version") return json(config_.version);
  if (key == "plugin:app|name") return json(config_.product_name);
  if (key == "plugin:app|identifier") return json(config_.identifier);
  if (key == "plugin:deep-link|get_current") {
    // Null without a launch link, otherwise an array holding that one link.
    if (!deep_link_) return json(nullptr);
    return json::array({*deep_link_});
  }
  // Events reach every page anyway; subscriptions are kept by the page.
  if (key == "plugin:event|listen") return args.contains("handler") ? args["handler"] : json(nullptr);
  if (key == "plugin:event|unlisten") return json(nullptr);
  if (key == "plugin:resources|close") {
    // The only handles the page holds are the updater's; any other id is already gone.
    if (auto rid = rid_arg(args); rid.ok() && blocking_.updater) blocking_.updater->close(*rid);
    return json(nullptr);
  }
  if (key == "plugin:log|log") return log(args);
  if (key == "plugin:fs|read_dir") return read_dir(args);
  if (key == "plugin:fs|stat") return stat(args);
  if (key == "plugin:path|resolve_directory") return resolve_directory(args);
  if (host_ && key == "plugin:opener|open_url") return open_url(args);
  if (host_ && key == "plugin:opener|reveal_item_in_dir") return reveal(args);
  return std::nullopt;
}

bool Facilities::call_blocking(std::string_view key, const json& args, const host::Reply& reply) {
  if (auto updater = blocking_.updater; updater && key == "plugin:updater|check") {
    answer_from_pool(reply, [updater] { return updater->check(); });
  } else if (updater && key == "plugin:updater|download_and_install") {
    // Checked before the job is posted. The key has been recognised, so the error is answered here
    // and the result is still true.
    auto rid = rid_arg(args);
    if (!rid.ok()) {
      reply(err(rid.error()));
      return true;
    }
    std::optional<std::uint32_t> channel;
    // Progress is optional: without "onEvent", or with a value that names no channel, the
    // installation runs silently. "__CHANNEL__:7" sends the progress to channel 7, as the bytes of
    // each event's text.
    if (auto it = args.find("onEvent"); it != args.end()) channel = channel_id_from_argument(*it);
    updater::Updater::ProgressSink progress;
    if (channel && blocking_.send_channel)
      progress = [send = blocking_.send_channel, id = *channel](const std::string& event) {
        (void)send(id, std::vector<std::uint8_t>(event.begin(), event.end()));  // a closed page misses progress only
      };
    answer_from_pool(
        reply, [updater, id = *rid, progress] { return null_answer(updater->download_and_install(id, progress)); });
  } else if (auto store = blocking_.secure_store;
             store && (key == "plugin:secure-store|get" || key == "plugin:secure-store|set" ||
                       key == "plugin:secure-store|delete")) {
    // `key` is a view and `args` a reference, both possibly gone when the job runs, so the job
    // takes copies.
    answer_from_pool(reply, [store, key = std::string(key), args] { return secure_store_answer(*store, key, args); });
  } else {
    return false;
  }
  return true;
}

// Returns the decoded path that passed the scope check. Callers must use this one and not the raw
// argument, which may be a file URL.
Result<std::string> Facilities::checked_path(const json& args) const {
  NOLU_ASSIGN_OR_RETURN(std::string path, path_from_argument(string_arg(args, "path")));
  if (path.empty()) return err("invalid args `path` for command: a path is required");
  NOLU_TRY(scopes_->fs.check(path));
  return path;
}

Result<json> Facilities::read_dir(const json& args) const {
  NOLU_ASSIGN_OR_RETURN(std::string path, checked_path(args));
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return err("failed to read directory at path: " + path + " with error: " + ec.message());
  json entries = json::array();
  // A failed increment makes the iterator the end iterator, so the loop can finish with `ec` set.
  // The test after the loop catches that, and the call then fails instead of answering a partial
  // list.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A separate error code keeps one entry from failing the listing. A link whose target is gone
    // shows as a symlink that is neither file nor directory.
    std::error_code type_ec;
    bool is_link = it->is_symlink(type_ec);
    const std::string name = it->path().filename().string();
    json entry = {{"name", name},
                  {"isDirectory", it->is_directory(type_ec)},
                  {"isFile", it->is_regular_file(type_ec)},
                  {"isSymlink", is_link}};
    // The name reaches the page with U+FFFD in place of the bytes that are not UTF-8, which
    // names no file: the entry also carries the file's URL, as a pick would answer it, and
    // the page lists it as one it could not add.
    if (!text::is_valid_utf8(name)) entry["fileUrl"] = path_for_page(it->path().string());
    entries.push_back(std::move(entry));
  }
  if (ec) return err("failed to read directory at path: " + path + " with error: " + ec.message());
  return entries;
}

Result<json> Facilities::stat(const json& args) const {
  NOLU_ASSIGN_OR_RETURN(std::string path, checked_path(args));
  struct stat st {};
  // stat follows links, so type, size and times are the target's. A link to a file therefore
  // answers both isFile and, through the lstat below, isSymlink.
  if (::stat(path.c_str(), &st) != 0) {
    // errno is read first, before the calls that build the message can change it.
    std::error_code ec(errno, std::generic_category());
    return err("failed to get metadata of path: " + path + " with error: " + ec.message());
  }
  struct stat link_st {};
  bool is_link = ::lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode);
  // `birthtime` and `fileAttributes` are null because struct stat has neither. `readonly` looks at
  // the owner's write bit alone: mode 0444 gives true, 0644 false, whoever runs the shell.
  return json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", is_link},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", time_ms(st.st_mtim)},
              {"atime", time_ms(st.st_atim)},
              {"birthtime", nullptr},
              {"readonly", (st.st_mode & S_IWUSR) == 0},
              {"fileAttributes", nullptr},
              {"dev", static_cast<std::uint64_t>(st.st_dev)},
              {"ino", static_cast<std::uint64_t>(st.st_ino)},
              {"mode", static_cast<std::uint32_t>(st.st_mode)},
              {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
              {"uid", static_cast<std::uint32_t>(st.st_uid)},
              {"gid", static_cast<std::uint32_t>(st.st_gid)},
              {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
              {"blksize", static_cast<std::uint64_t>(st.st_blksize)},
              {"blocks", static_cast<std::uint64_t>(st.st_blocks)}};
}

Result<json> Facilities::resolve_directory(const json& args) const {
  auto it = args.find("directory");
  if (it == args.end() || !it->is_number_integer()) return err("invalid args `directory` for command");
  // Starts as an error, which stands for every number the switch does not list.
  Result<fs::path> dir = err("unknown path");
  const std::string app_id = config_.identifier;
  switch (it->get<int>()) {
    case 2: dir = env_dir_or_home("XDG_CACHE_HOME", ".cache"); break;    // Cache
    case 3: dir = env_dir_or_home("XDG_CONFIG_HOME", ".config"); break;  // Config
    case 4:
    case 5: dir = paths::data_home(); break;                                       // Data, LocalData
    case 7: dir = paths::downloads_dir(); break;                                   // Download
    case 11: dir = paths::resource_dir(); break;                                   // Resource
    case 12: dir = paths::private_temp_dir(); break;                               // Temp
    case 13: dir = env_dir_or_home("XDG_CONFIG_HOME", ".config") / app_id; break;  // AppConfig
    case 14:
    case 15: dir = paths::app_data_dir(); break;                                 // AppData, AppLocalData
    case 16: dir = env_dir_or_home("XDG_CACHE_HOME", ".cache") / app_id; break;  // AppCache
    case 17: dir = paths::log_dir(); break;                                      // AppLog
    case 19: dir = paths::executable_dir(); break;                               // Executable
    case 21: dir = paths::home_dir(); break;                                     // Home
    default: break;
  }
  if (!dir.ok()) return err(dir.error());
  if (dir->empty()) return err("unknown path");
  fs::path result = *dir;
  // Only joins text: directory 21 with path "a/b" gives a/b under the home directory. Nothing
  // tests here that the result exists or lies in a scope; read_dir and stat check it when they are
  // called with it.
  if (std::string sub = string_arg(args, "path"); !sub.empty()) {
    NOLU_TRY(check_path_from_outside(sub));
    result /= sub;
  }
  return json(result.string());
}

Result<json> Facilities::log(const json& args) const {
  // A missing or non-integer level counts as 3, Info. Values of 1 and below map to Trace, those of
  // 5 and above to Error.
  int level = 3;
  if (auto it = args.find("level"); it != args.end() && it->is_number_integer()) level = it->get<int>();
  std::string message = string_arg(args, "message");
  log::Level mapped = level <= 1   ? log::Level::Trace
                      : level == 2 ? log::Level::Debug
                      : level == 3 ? log::Level::Info
                      : level == 4 ? log::Level::Warn
                                   : log::Level::Error;
  // The page forwards file names and other outside texts: escaped, a line break in them
  // cannot start a record of its own.
  if (log::enabled(mapped, kWebviewLogTarget)) log::write(mapped, kWebviewLogTarget, log::escaped(message));
  return json(nullptr);
}

Result<json> Facilities::open_url(const json& args) {
  std::string url = string_arg(args, "url");
  // The address must pass the check before the host sees it; a refusal becomes the call's error.
  NOLU_TRY(check_opener_url(url));
  NOLU_TRY(host_->open_url(url));
  return json(nullptr);
}

Result<json> Facilities::reveal(const json& args) {
  std::vector<std::string> items;
  // An array in "paths" wins over a single "path". Elements that are not texts are skipped, but a
  // text that is no usable path fails the whole call.
  if (auto it = args.find("paths"); it != args.end() && it->is_array()) {
    for (const auto& p : *it) {
      if (!p.is_string()) continue;
      NOLU_ASSIGN_OR_RETURN(std::string item, path_from_argument(p.get_ref<const std::string&>()));
      items.push_back(std::move(item));
    }
  } else if (std::string single = string_arg(args, "path"); !single.empty()) {
    NOLU_ASSIGN_OR_RETURN(std::string item, path_from_argument(single));
    items.push_back(std::move(item));
  }
  if (items.empty()) return err("invalid args `paths` for command: a path is required");
  // Every item is tested before the host is asked, so one missing or relative path means that
  // nothing is revealed.
  for (const auto& item : items) {
    std::error_code ec;
    if (!fs::path(item).is_absolute() || !fs::exists(item, ec)) return err("path does not exist: " + item);
  }
  NOLU_TRY(host_->reveal(items));
  return json(nullptr);
}

// Claims the dialog flag, or returns null while another dialog is open. Whoever gets the flag must
// set it to false when the dialog answers, or every later dialog is refused as busy. It is shared,
// so the callback can still clear it if this object is gone.
std::shared_ptr<bool> Facilities::dialog_opened() {
  if (*dialog_open_) return nullptr;
  *dialog_open_ = true;
  return dialog_open_;
}

void Facilities::open_dialog(const json& args, const host::Reply& reply) {
  const json& options = options_of(args);
  // Argument errors are answered before the flag is claimed, because an early return after
  // dialog_opened would leave it set.
  auto default_path = path_from_argument(string_arg(options, "defaultPath"));
  if (!default_path.ok()) return reply(err(default_path.error()));
  OpenDialogRequest request;
  request.title = string_arg(options, "title");
  request.filters = filters_of(options);
  request.default_path = std::move(*default_path);
  request.multiple = bool_arg(options, "multiple");
  request.directory = bool_arg(options, "directory");
  const bool recursive = bool_arg(options, "recursive");
  const bool multiple = request.multiple;
  // The callback runs later, so it captures the scopes and the flag and does not use `this`.
  auto scopes = scopes_;
  auto open = dialog_opened();
  if (!open) return reply(err(kDialogBusyText));
  host_->open_dialog(request, [reply, scopes, recursive, multiple, open](std::vector<std::string> answer) {
    *open = false;
    std::vector<std::string> picked = paths_from_outside(std::move(answer));
    // The picks join the scopes before the answer goes out, so the page can read them at once.
    // `recursive` comes from the call's options.
    for (const auto& path : picked) scopes->add_picked(path, recursive);
    // A cancelled dialog and one whose picks were all unusable give the same null. It also ensures
    // that front() below has an element.
    if (picked.empty()) return reply(std::string("null"));
    const std::vector<std::string> answered = paths_for_page(picked);
    // The shape follows the request and not the number of picks: with `multiple`, a single file
    // still comes as an array of one.
    reply(answer_text(multiple ? json(answered) : json(answered.front())));
  });
}

void Facilities::save_dialog(const json& args, const host::Reply& reply) {
  const json& options = options_of(args);
  auto default_path = path_from_argument(string_arg(options, "defaultPath"));
  if (!default_path.ok()) return reply(err(default_path.error()));
  SaveDialogRequest request;
  request.title = string_arg(options, "title");
  request.filters = filters_of(options);
  request.default_path = std::move(*default_path);
  auto scopes = scopes_;
  auto open = dialog_opened();
  if (!open) return reply(err(kDialogBusyText));
  host_->save_dialog(request, [reply, scopes, open](std::optional<std::string> answer) {
    *open = false;
    std::vector<std::string> chosen;
    // The single answer passes through the list filter, so an unusable name is logged and answered
    // as null, like a cancelled dialog.
    if (answer) chosen = paths_from_outside({std::move(*answer)});
    if (chosen.empty()) return reply(std::string("null"));
    // Only the chosen path itself is added, never a folder's contents.
    scopes->add_picked(chosen.front(), false);
    reply(answer_text(json(chosen.front())));
  });
}

// Reads its fields straight from the arguments, with no "options" object. A confirmation answers
// true or false, a plain message null whichever way it was closed.
void Facilities::message_dialog(const json& args, bool confirm, const host::Reply& reply) {
  MessageDialogRequest request;
  request.message = string_arg(args, "message");
  request.title = string_arg(args, "title");
  // A dialog without a title of its own carries the product's name.
  if (request.title.empty()) request.title = config_.product_name;
  request.kind = string_arg(args, "kind");
  request.ok_label = string_arg(args, "okLabel");
  request.cancel_label = string_arg(args, "cancelLabel");
  request.confirm = confirm;
  auto open = dialog_opened();
  if (!open) return reply(err(kDialogBusyText));
  host_->message_dialog(request, [reply, confirm, open](bool confirmed) {
    *open = false;
    reply(answer_text(confirm ? json(confirmed) : json(nullptr)));
  });
}

}  // namespace nolu::shell::gtk
