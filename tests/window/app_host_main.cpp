// The program's real start-up and command table (what `nolu` runs) as a development build
// (the remote front-end variable is read), with the page's dialogs answered from a file
// instead of GTK's native ones, which WebDriver cannot click:
//
//   nolu-window-app-host --dialog-answers=<file> [--update-endpoint=<url>]
//                        [--thumbnail-cache=<entries>,<seconds>] [the program's own arguments]
//
// --update-endpoint replaces the packaged configuration's update address (a loopback
// address the test controls, or one where nothing answers, so that every check fails).
// --thumbnail-cache replaces the thumbnail cache's 256 entries and 300 s, so that a short
// list already outlives its thumbnails' files.
//
// The file is read each time a dialog opens, so a test writes the next answer before it
// clicks. It holds one JSON object; every key is optional:
//   {"open": [paths]      files for a file dialog (the first one unless it allows several),
//    "folder": path       the answer of a folder dialog,
//    "save": path         the answer of a save dialog,
//    "confirm": bool,     the answer of a confirmation (true when absent),
//    "delayMs": number}   how long the dialog stays up before it answers, as a person taking
//                         their time would leave it (at once when absent).
// A missing key, or a file that cannot be read, answers as a cancelled dialog.
#include <glib.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "app/window_shell.h"
#include "ipc/json.h"
#include "shell/gtk/facilities.h"

namespace {

using nlohmann::json;
using nolu::shell::gtk::MessageDialogRequest;
using nolu::shell::gtk::OpenDialogRequest;
using nolu::shell::gtk::SaveDialogRequest;

constexpr std::string_view kAnswersOption = "--dialog-answers=";
constexpr std::string_view kUpdateEndpointOption = "--update-endpoint=";
constexpr std::string_view kThumbnailCacheOption = "--thumbnail-cache=";

bool take_option(std::string_view arg, std::string_view option, std::string& value) {
  if (arg.substr(0, option.size()) != option) return false;
  value = std::string(arg.substr(option.size()));
  return true;
}

// "<entries>,<seconds>", both whole numbers.
std::optional<nolu::imaging::ThumbnailCacheLimits> thumbnail_limits_of(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::size_t entries = 0;
  long long seconds = 0;
  const auto read = [](std::string_view part, auto& value) {
    auto [end, failure] = std::from_chars(part.data(), part.data() + part.size(), value);
    return failure == std::errc() && end == part.data() + part.size();
  };
  if (!read(text.substr(0, comma), entries) || !read(text.substr(comma + 1), seconds) || seconds < 0)
    return std::nullopt;
  return nolu::imaging::ThumbnailCacheLimits{entries, std::chrono::seconds(seconds)};
}

nolu::app::WindowShellMain with_update_endpoint(nolu::app::WindowShellMain window_main, std::string endpoint) {
  if (endpoint.empty()) return window_main;
  return [window_main = std::move(window_main), endpoint = std::move(endpoint)](nolu::app::ShellParts parts) {
    parts.context.config.updater_endpoints = {endpoint};
    return window_main(std::move(parts));
  };
}

// Runs `answer` on the GTK thread once `answers` "delayMs" has passed (at once without one).
void answer_after_delay(const json& answers, std::function<void()> answer) {
  const json& delay = answers.contains("delayMs") ? answers["delayMs"] : json();
  if (!delay.is_number_unsigned() || delay.get<unsigned>() == 0) return answer();
  using Task = std::function<void()>;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay.get<unsigned>(),
      +[](gpointer task) -> gboolean {
        (*static_cast<Task*>(task))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(answer)), +[](gpointer task) { delete static_cast<Task*>(task); });
}

class ScriptedDialogs final : public nolu::shell::gtk::DialogHost {
 public:
  explicit ScriptedDialogs(std::string file) : file_(std::move(file)) {}

  void open_dialog(const OpenDialogRequest& request, std::function<void(std::vector<std::string>)> done) override {
    const json answers = read();
    std::vector<std::string> picked;
    if (request.directory) {
      if (answers.contains("folder") && answers["folder"].is_string()) picked.push_back(answers["folder"]);
    } else if (answers.contains("open") && answers["open"].is_array()) {
      for (const auto& path : answers["open"])
        if (path.is_string()) picked.push_back(path);
      if (!request.multiple && picked.size() > 1) picked.resize(1);
    }
    answer_after_delay(answers,
                       [done = std::move(done), picked = std::move(picked)]() mutable { done(std::move(picked)); });
  }

  void save_dialog(const SaveDialogRequest&, std::function<void(std::optional<std::string>)> done) override {
    const json answers = read();
    std::optional<std::string> chosen;
    if (answers.contains("save") && answers["save"].is_string()) chosen = answers["save"].get<std::string>();
    answer_after_delay(answers, [done = std::move(done), chosen = std::move(chosen)] { done(chosen); });
  }

  void message_dialog(const MessageDialogRequest&, std::function<void(bool)> done) override {
    const json answers = read();
    const bool confirmed = !answers.contains("confirm") || answers["confirm"] != false;
    answer_after_delay(answers, [done = std::move(done), confirmed] { done(confirmed); });
  }

 private:
  json read() const {
    std::ifstream in(file_);
    std::stringstream text;
    text << in.rdbuf();
    auto answers = nolu::ipc::parse_json_text(text.str());
    return answers.ok() && answers->is_object() ? *answers : json::object();
  }

  std::string file_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string answers_file;
  std::string update_endpoint;
  std::string thumbnail_cache;
  std::vector<char*> program_args;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (i > 0 &&
        (take_option(arg, kAnswersOption, answers_file) || take_option(arg, kUpdateEndpointOption, update_endpoint) ||
         take_option(arg, kThumbnailCacheOption, thumbnail_cache)))
      continue;
    program_args.push_back(argv[i]);
  }
  if (answers_file.empty()) {
    std::fprintf(stderr, "%s<file> is required\n", std::string(kAnswersOption).c_str());
    return 2;
  }
  const auto limits = thumbnail_cache.empty() ? std::optional(nolu::imaging::ThumbnailCacheLimits{})
                                              : thumbnail_limits_of(thumbnail_cache);
  if (!limits) {
    std::fprintf(stderr, "%s<entries>,<seconds> takes two whole numbers\n", std::string(kThumbnailCacheOption).c_str());
    return 2;
  }
  program_args.push_back(nullptr);
  auto launch = nolu::app::parse_launch(static_cast<int>(program_args.size()) - 1, program_args.data());
  // The test pages are served from loopback through the remote front-end variable.
  launch.build.development = true;
  launch.thumbnail_cache = *limits;
  auto window_main = nolu::app::window_shell_main(std::make_shared<ScriptedDialogs>(answers_file));
  return nolu::app::run(launch, nolu::shell::generated_context,
                        with_update_endpoint(std::move(window_main), std::move(update_endpoint)),
                        nolu::app::window_facility_hook());
}
