#include "shell/gtk/shell_core.h"

#include "base/text.h"
#include "shell/config.h"

namespace nolu::shell::gtk {

void ShellCore::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  tasks_.push_back(std::move(task));
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  // The idle source keeps the core alive until it has run.
  auto* keep = new std::shared_ptr<ShellCore>(shared_from_this());
  g_idle_add_full(G_PRIORITY_DEFAULT, &ShellCore::drain, keep,
                  [](gpointer data) { delete static_cast<std::shared_ptr<ShellCore>*>(data); });
}

gboolean ShellCore::drain(gpointer data) {
  auto& core = *static_cast<std::shared_ptr<ShellCore>*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(core->mutex_);
    batch.swap(core->tasks_);
    core->drain_scheduled_ = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

void ShellCore::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  tasks_.clear();
}

void ShellCore::run_script(const std::string& script) {
  if (!view) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void ShellCore::allow_origin(std::string origin) {
  std::lock_guard lock(mutex_);
  extra_origins_.insert(std::move(origin));
}

bool ShellCore::origin_allowed(const std::string& origin) const {
  if (origin == kPageOrigin) return true;
  std::lock_guard lock(mutex_);
  return extra_origins_.count(origin) > 0;
}

void ShellCore::open_channel(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  channels_.insert(id);
}

bool ShellCore::channel_open(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  return channels_.count(id) > 0;
}

void ShellCore::forget_channels() {
  std::lock_guard lock(mutex_);
  channels_.clear();
}

std::string origin_of_uri(const std::string& uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return {};
  std::string scheme = text::ascii_lower(std::string_view(uri).substr(0, scheme_end));
  std::string_view rest = std::string_view(uri).substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  return scheme + "://" + text::ascii_lower(authority);
}

bool is_loopback_http(const std::string& url) {
  std::string origin = origin_of_uri(url);
  std::string_view rest;
  if (origin.rfind("http://", 0) == 0)
    rest = std::string_view(origin).substr(7);
  else if (origin.rfind("https://", 0) == 0)
    rest = std::string_view(origin).substr(8);
  else
    return false;
  std::string_view host = rest;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace nolu::shell::gtk
