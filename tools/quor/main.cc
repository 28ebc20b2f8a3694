// The `quor` command-line tool: inspects a database file without changing it.
// Every command lives in a file of its own (command.h); this only dispatches.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/quor/command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  quor::tools::CommandIo io{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
  const int status = quor::tools::RunQuor(args, io);
  std::cout.flush();
  return status;
}
