#ifndef PLUGSEAL_COMMANDS_H_
#define PLUGSEAL_COMMANDS_H_

#include <span>
#include <string_view>

#include "plugseal/flags.h"
#include "plugseal/result.h"

namespace plugseal {

// The arguments that follow the subcommand word.
using Args = std::span<const std::string_view>;

// `keygen -out PATH`: writes a new developer key and prints its extension ID.
void runKeygen(Args args);

// `pack -dir DIR -key KEY -out OUT [-publisher-pem PEM]`: writes a signed
// package and prints its summary.
void runPack(Args args);

// The program's usage text as a line on standard error.
void printUsage();

// "plugseal: MESSAGE" on standard error, then exit status 1. The one way a
// command ends after a failure in its work.
[[noreturn]] void fatal(const Error& error);

// `line` and a line feed on standard error, then exit status 2.
[[noreturn]] void exitUsageError(std::string_view line);

// Parses a command's options and returns where the arguments left over
// begin. A help request prints the option usage and exits with status 0; an
// error prints its line and the option usage and exits with status 2.
size_t parseFlagsOrExit(FlagSet& flags, Args args);

// Writes to the standard streams. A failed write is not reported: it
// changes neither the course of a command nor its exit status.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

}  // namespace plugseal

#endif  // PLUGSEAL_COMMANDS_H_
