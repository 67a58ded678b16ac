// plugseal: makes developer keys and signed CRX3 packages of plug-ins.

#include <string>
#include <string_view>
#include <vector>

#include "programs/command.h"
#include "programs/command_table.h"
#include "programs/commands.h"
#include "programs/platform.h"

namespace plugseal::programs {
namespace {

// Runs the command of the table that the first argument names.
CommandExit dispatch(Args args) {
  if (args.size() < 2) return CommandExit::usageError({}, plugsealUsage());
  const std::string_view word = args[1];
  const Command* command = findCommand(plugsealCommands(), word);
  if (command == nullptr) {
    return CommandExit::usageError("未知子命令: " + std::string(word), plugsealUsage());
  }
  return runCommand(*command, args.subspan(2));
}

}  // namespace
}  // namespace plugseal::programs

int main(int argc, char** argv) {
  // A reader that went away loses the summary, but the run still ends with
  // status 0.
  plugseal::programs::setUpProcess(/*ignoreBrokenPipe=*/true);
  const std::vector<std::string> arguments = plugseal::programs::programArguments(argc, argv);
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  return plugseal::programs::finish("plugseal", plugseal::programs::dispatch(args));
}
