/*
 * Passes the page's context builder to app_main; a build without NOLU_DEVELOPMENT_BUILD defined is
 * not a development one.
 */
#include "app/startup.h"
#include "shell/generated_context.h"

#ifndef NOLU_DEVELOPMENT_BUILD
#define NOLU_DEVELOPMENT_BUILD 0
#endif

int main(int argc, char** argv) {
  return nolu::app::app_main(argc, argv, nolu::shell::generated_context, {.development = NOLU_DEVELOPMENT_BUILD != 0});
}
