/*
 * Prints the program's name and version on standard output, then ends as done.
 */
#include <string>

#include "programs/commands.h"
#include "programs/version.h"

namespace plugseal::programs {

CommandExit runVersion(const FlagSet&, Args) {
  writeStdout("plugseal " + std::string(kVersion) + "\n");
  return CommandExit::done();
}

}  // namespace plugseal::programs
