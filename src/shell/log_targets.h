#pragma once

// The log targets of this folder's code, in one place so that a file logging under a
// target includes this header and not the header of the code that owns the target.

#include <string_view>

namespace nolu::shell {

inline constexpr std::string_view kBridgeLogTarget = "nolu_lib::shell::bridge";
inline constexpr std::string_view kFacilityLogTarget = "nolu_lib::shell::facility";
inline constexpr std::string_view kHeadlessLogTarget = "nolu_lib::shell::headless";
inline constexpr std::string_view kMediaServerLogTarget = "nolu_lib::shell::media_server";
inline constexpr std::string_view kNavigationLogTarget = "nolu_lib::shell::navigation";
inline constexpr std::string_view kProtocolLogTarget = "nolu_lib::shell::protocol";
inline constexpr std::string_view kSecureStoreLogTarget = "nolu_lib::shell::secure_store";
inline constexpr std::string_view kUpdaterLogTarget = "nolu_lib::shell::updater";
inline constexpr std::string_view kWindowLogTarget = "nolu_lib::shell::window";
// The page's own console lines, as the web view hands them over.
inline constexpr std::string_view kWebviewLogTarget = "webview";
// The start dialog writes under the program's root target, as start-up does.
inline constexpr std::string_view kStartDialogLogTarget = "nolu_lib";

}  // namespace nolu::shell
