#include "app/startup.h"
#include "shell/generated_context.h"

int main(int argc, char** argv) { return nolu::app::app_main(argc, argv, nolu::shell::generated_context); }
