/*
 * Bundles a fresh configuration, the built-in asset table's address and the window's command
 * permissions.
 */
#include "shell/generated_context.h"

#include "shell/permissions.h"

namespace nolu::shell {

GeneratedContext generated_context() {
  return GeneratedContext{make_app_config(), &assets::packed_table(), window_command_acl()};
}

}  // namespace nolu::shell
