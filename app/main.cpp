/*
 * Sets up the shutdown signals before RunMain gets the arguments, without the program name.
 */
#include <string>
#include <vector>

#include "shutdown.h"
#include "startup.h"

int main(int argc, char** argv) {
  platform::InstallShutdownSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  return app::RunMain(args);
}
