#include "app/window_shell.h"

#include "app/fatal.h"
#include "shell/gtk/start_dialog.h"
#include "shell/gtk/window_shell.h"

namespace nolu::app {

constexpr std::string_view kRunFailed = "error while running application: ";

WindowShellMain window_shell_main(std::shared_ptr<shell::gtk::DialogHost> dialogs) {
  return [dialogs = std::move(dialogs)](ShellParts parts) {
    auto options = shell::window_shell_options(parts.args);
    options.dialogs = dialogs;
    options.development_build = parts.build.development;
    // Start-up refuses "--automation" outside a development build; this keeps a shell that
    // is reached another way from allowing it there either.
    options.automation = options.automation && options.development_build;
    auto router = parts.make_router(parts.context.permissions);
    // The setup step's failures end the process inside it; its result is always success.
    auto status = shell::run_window_shell(
        options, std::move(parts.context), std::move(router),
        [setup = std::move(parts.setup)](host::AppHandlePtr app) { (void)setup(std::move(app)); });
    if (!status.ok()) fatal(std::string(kRunFailed) + status.error());
    return *status;
  };
}

StartDialog window_start_dialog() {
  return [](const StartNotice& notice) {
    return shell::gtk::run_start_dialog(notice.title, notice.text, notice.offer_retry, notice.is_error,
                                        {notice.quit_label, notice.retry_label, notice.ok_label});
  };
}

// The window shell sets up its facilities itself when it builds the window.
FacilityHook window_facility_hook() { return {}; }

}  // namespace nolu::app
