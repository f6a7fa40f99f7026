/*
 * Returns with the given table unchanged; no body is added.
 */
#include "app/commands.h"

namespace nolu::app {

void add_media_bodies(CommandBodies& bodies) { (void)bodies; }

}  // namespace nolu::app
