#ifndef PROGRAMS_COMMAND_TABLE_H_
#define PROGRAMS_COMMAND_TABLE_H_

// The commands of the two programs, each in one row: the word that picks
// it, what the usage text says of it, its options and the function that
// runs it. The programs, their usage text and the tests all read the rows.

#include <span>
#include <string_view>

#include "programs/command.h"
#include "programs/flags.h"

namespace plugseal::programs {

struct Command {
  std::string_view name;                         // the word that picks it
  std::span<const std::string_view> otherNames;  // other words for it ("-h", "--help")
  // What follows "plugseal NAME" on its line under "用法:"; empty for the
  // commands that the usage text does not list.
  std::string_view arguments;
  std::string_view helpLine;  // what it does, in one line
  std::span<const FlagDefinition> flags;
  // Runs the command with its options parsed; `operands` are the arguments
  // after them.
  CommandExit (*run)(const FlagSet& options, Args operands);

  bool isCalled(std::string_view word) const;
};

// plugseal's commands, picked by the word after the program's name, in the
// order the usage text lists them.
std::span<const Command> plugsealCommands();

// crxverify's one command, which is the program itself: no word picks it.
const Command& crxverifyCommand();

// The command that `word` picks, or null.
const Command* findCommand(std::span<const Command> commands, std::string_view word);

// Parses the options of `command` from the front of `args` and runs it on
// the rest; a help request, an option error or an empty value that an
// option refuses ends it before it runs. A command without options gets
// every argument as it is.
CommandExit runCommand(const Command& command, Args args);

}  // namespace plugseal::programs

#endif  // PROGRAMS_COMMAND_TABLE_H_
