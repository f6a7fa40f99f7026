// How a command call from the page reaches the command table, and how its answer goes back.
// The window shell and the headless shell both deliver calls through a Router.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/app_handle.h"

namespace nolu::host {

// One call: the command's name and its argument object (already parsed, each key once, in
// ascending byte order), or a raw bytes payload.
struct Invocation {
  std::string name;
  std::variant<nlohmann::json, std::vector<std::uint8_t>> payload = nlohmann::json::object();
  std::string window_label{kMainWindow};
};

// Receives the answer once: the JSON text of the command's value, or its error text.
// May be called from any thread.
using Reply = std::function<void(Result<std::string>)>;

// Routes a call to its body. Returns at once; the body runs on the runtime and replies later.
using Router = std::function<void(AppHandlePtr app, Invocation call, Reply reply)>;

// Whether the window may call this command (the window's permission table). The headless
// shell allows every command.
using CommandAcl = std::function<bool(std::string_view window_label, std::string_view command)>;

}  // namespace nolu::host
