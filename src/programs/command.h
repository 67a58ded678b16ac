#ifndef PROGRAMS_COMMAND_H_
#define PROGRAMS_COMMAND_H_

// What the two programs' commands share: their arguments, how they end,
// option parsing, and the standard streams.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crxcore/result.h"
#include "programs/flags.h"

namespace plugseal::programs {

using crxverify::Failure;

// The arguments that follow the subcommand word (or the program name).
using Args = std::span<const std::string_view>;

// How a command ended. Only main acts on it: it writes its line and usage
// on standard error and returns the exit status.
struct CommandExit {
  enum class Kind {
    kDone,        // status 0, nothing more to write
    kHelp,        // status 0, `usage` on standard error
    kUsageError,  // status 2, `line` (when there is one), then `usage`, on standard error
    kFailed,      // status 1, "<program>: <line>" on standard error
  };
  Kind kind = Kind::kDone;
  std::string line;   // one line without its line feed, escaped for a terminal when written
  std::string usage;  // a usage block of the program's own, written as it is

  static CommandExit done() { return {}; }
  static CommandExit help(std::string usage) { return {Kind::kHelp, {}, std::move(usage)}; }
  static CommandExit usageError(std::string line, std::string usage = {}) {
    return {Kind::kUsageError, std::move(line), std::move(usage)};
  }
  static CommandExit failed(const Failure& failure) {
    return {Kind::kFailed, failure.message(), {}};
  }
};

// Parses a command's options. `exit` is set when parsing ends the command:
// a help request (the option usage, status 0) or an option error (its line
// and the option usage, status 2). Otherwise `rest` is where the arguments
// left over begin.
struct ParsedFlags {
  std::optional<CommandExit> exit;
  size_t rest = 0;
};
ParsedFlags parseFlags(FlagSet& flags, Args args);

// How a command ends when one of `definitions` that refuses an empty value
// (EmptyValue::kRefused) was given one in `flags`: a usage error naming the
// first such option; nullopt when none was.
std::optional<CommandExit> refuseEmptyValues(const FlagSet& flags,
                                             std::span<const FlagDefinition> definitions);

// How a command ends when `version`, given with -set-version, is not in the
// browsers' version format; nullopt when it is (or was not given).
std::optional<CommandExit> refuseBadSetVersion(const std::string& version);

// How a command ends when a pattern given with -exclude is longer than a
// pattern may be; nullopt when none is.
std::optional<CommandExit> refuseLongExclude(std::span<const std::string> patterns);

// Writes to the standard streams. A failed write is not reported: it
// changes neither the course of a command nor its exit status. Standard
// error takes text as it is only from the programs' own texts (usage
// blocks, the progress line); every line that may hold a name or text
// from a file, a package, a folder or the command line goes through
// writeStderrLine.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// `line` as one line on standard error: escaped for a terminal
// (crxcore::escapeForTerminal), so that no name in it can recolour, move
// or erase what is shown, then a line feed.
void writeStderrLine(std::string_view line);

// "<program>: <message>" as a line on standard error (writeStderrLine);
// returns the exit status of a command that failed in its work, 1.
int fatal(std::string_view program, const Failure& failure);

// Writes what `exit` has for standard error and returns the exit status.
int finish(std::string_view program, const CommandExit& exit);

// Called first by each program's main: past a file-size limit a write
// fails and is reported like any other, and no crypto configuration file
// is read. With `ignoreBrokenPipe`, a reader that went away loses the
// output, and the command still runs to its end.
void setUpProcess(bool ignoreBrokenPipe);

}  // namespace plugseal::programs

#endif  // PROGRAMS_COMMAND_H_
