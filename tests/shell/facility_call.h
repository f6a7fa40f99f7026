// Calls a facility the way the bridge does and waits for its answer, which may come from
// another thread (the blocking facilities answer from the blocking pool).
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <string_view>

#include "shell/gtk/facilities.h"

namespace nolu::testing {

inline Result<std::string> call_and_wait(shell::gtk::Facilities& facilities, std::string_view key,
                                         const nlohmann::json& args) {
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto done = answer->get_future();
  if (!facilities.call(key, args, [answer](Result<std::string> r) { answer->set_value(std::move(r)); }))
    return err("no facility serves " + std::string(key));
  return done.get();
}

}  // namespace nolu::testing
