#include "app/startup.h"

int main(int argc, char** argv) { return nolu::app::app_main(argc, argv); }
