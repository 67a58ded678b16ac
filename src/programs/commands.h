#ifndef PROGRAMS_COMMANDS_H_
#define PROGRAMS_COMMANDS_H_

// The functions that run the commands of the table in command_table.cc,
// each given its options parsed and the arguments after them.

#include <string>

#include "programs/command.h"
#include "programs/flags.h"

namespace plugseal::programs {

// `plugseal keygen -out PATH`: writes a new developer key and prints its
// extension ID.
CommandExit runKeygen(const FlagSet& options, Args operands);

// `plugseal pack -dir DIR -key KEY -out OUT [-publisher-pem PEM]`: writes a
// signed package and prints its summary.
CommandExit runPack(const FlagSet& options, Args operands);

// `plugseal id -key KEY`: prints the extension ID and the manifest's "key"
// text of a private or public key, as pack would report them.
CommandExit runId(const FlagSet& options, Args operands);

// `plugseal help` (also -h, --help): the usage text on standard error.
CommandExit runHelp(const FlagSet& options, Args operands);

// `plugseal version` (also --version): "plugseal VERSION" on standard
// output.
CommandExit runVersion(const FlagSet& options, Args operands);

// `crxverify [-publisher-key-hash HEX]... [-archive] PACKAGE.crx`: verifies
// a package and prints its report.
CommandExit runVerify(const FlagSet& options, Args operands);

// plugseal's usage text, as a line: what the program is, each command that
// the table lists with its arguments and help line, examples and notes.
std::string plugsealUsage();

}  // namespace plugseal::programs

#endif  // PROGRAMS_COMMANDS_H_
