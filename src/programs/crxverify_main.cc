// crxverify: checks a CRX3 package from the shell.
//
//   crxverify [-publisher-key-hash HEX]... [-archive] PACKAGE.crx
//
// Prints one line of JSON on standard output: the extension ID, the result
// kind and its text, and every proof. Exit status 0 when the package
// verifies, 1 when it does not or cannot be read, 2 for a usage error.

#include <string>
#include <string_view>
#include <vector>

#include "programs/command.h"
#include "programs/command_table.h"
#include "programs/platform.h"

int main(int argc, char** argv) {
  plugseal::programs::setUpProcess(/*ignoreBrokenPipe=*/false);
  const std::vector<std::string> arguments = plugseal::programs::programArguments(argc, argv);
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  return plugseal::programs::finish(
      "crxverify", plugseal::programs::runCommand(plugseal::programs::crxverifyCommand(),
                                                  plugseal::programs::Args(args).subspan(1)));
}
