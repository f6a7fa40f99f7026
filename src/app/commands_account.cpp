/*
 * Leaves the table it is given unchanged, adding no bodies.
 */
#include "app/commands.h"

namespace nolu::app {

void add_account_bodies(CommandBodies& bodies) { (void)bodies; }

}  // namespace nolu::app
