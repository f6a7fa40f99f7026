// WebKit's remote inspector, which WebKitGTK starts from the environment whatever the view's
// settings say: WEBKIT_INSPECTOR_SERVER (the inspector protocol) and
// WEBKIT_INSPECTOR_HTTP_SERVER (the inspector page over HTTP) name a TCP address it listens
// on as soon as the first web context is made. Any local user can reach such an address, and
// through it the page, its media token and every command the page may give. The shipped
// program removes these variables, and any other of their family (every name that starts
// with WEBKIT_INSPECTOR), before anything reads them; a development build keeps them.
//
// Threads: changing the environment is not safe while another thread reads it: call
// drop_web_inspector_variables first thing in main, before any thread, GTK or WebKit starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nolu::shell {

// True for the name of a variable of WebKit's inspector (the prefix WEBKIT_INSPECTOR).
bool is_web_inspector_variable(std::string_view name);

// Removes every such variable from this process's environment (and so from the page's
// processes, which inherit it); answers the names removed.
std::vector<std::string> drop_web_inspector_variables();

}  // namespace nolu::shell
