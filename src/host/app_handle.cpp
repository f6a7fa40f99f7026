#include "host/app_handle.h"

namespace nolu::host {

// Defined here so the interfaces' type information lives in one library.
EventSink::~EventSink() = default;
Window::~Window() = default;

std::shared_ptr<Window> main_window(const AppHandlePtr& app) { return app ? app->window(kMainWindow) : nullptr; }

}  // namespace nolu::host
