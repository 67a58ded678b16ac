/*
 * Gives command-line programs their shared steps: process setup, flag parsing, checks on flag
 * values, terminal output and exit statuses. A check returns a CommandExit when the run should
 * stop and nullopt when it may go on, so nothing here ends the process itself. `finish` later
 * turns a CommandExit into output and a status.
 */
#include "programs/command.h"

#include <cstdio>

#include "crxcore/openssl_util.h"
#include "crxcore/terminal_text.h"
#include "pack/exclude.h"
#include "pack/manifest.h"
#include "programs/platform.h"

namespace plugseal::programs {

using crxcore::escapeForTerminal;
using pack::isExtensionVersion;
using pack::patternLengthProblem;

// The second member matters only when the first is empty; with an exit set it is a mere 0.
ParsedFlags parseFlags(FlagSet& flags, Args args) {
  const FlagParse parsed = flags.parse(args);
  switch (parsed.outcome) {
    case FlagParse::Outcome::kOk:
      break;
    case FlagParse::Outcome::kHelp:
      return {CommandExit::help(flags.usage()), 0};
    case FlagParse::Outcome::kError:
      return {CommandExit::usageError(parsed.error, flags.usage()), 0};
  }
  return {std::nullopt, parsed.rest};
}

// Run this after parsing, as it asks `flags` what was given. The first refused flag in definition
// order is the one reported.
std::optional<CommandExit> refuseEmptyValues(const FlagSet& flags,
                                             std::span<const FlagDefinition> definitions) {
  for (const FlagDefinition& definition : definitions) {
    if (definition.empty == EmptyValue::kRefused && flags.givenEmpty(definition.name)) {
      return CommandExit::usageError("-" + std::string(definition.name) + " 不能为空");
    }
  }
  return std::nullopt;
}

// An empty version passes here, so an empty value has to be refused elsewhere if it matters.
std::optional<CommandExit> refuseBadSetVersion(const std::string& version) {
  if (version.empty() || isExtensionVersion(version)) return std::nullopt;
  return CommandExit::usageError(
      "-set-version 必须是浏览器的版本号格式（一到四个以 . 分隔的 0 到 65535 "
      "的整数，不带前导零）: " +
      version);
}

std::optional<CommandExit> refuseLongExclude(std::span<const std::string> patterns) {
  for (const std::string& pattern : patterns) {
    if (auto problem = patternLengthProblem(pattern)) {
      return CommandExit::usageError("-exclude 的" + *problem);
    }
  }
  return std::nullopt;
}

void writeStdout(std::string_view text) { writeStream(stdout, text); }

void writeStderr(std::string_view text) { writeStream(stderr, text); }

// The line break is added after escaping, so it reaches the terminal as it is.
void writeStderrLine(std::string_view line) { writeStderr(escapeForTerminal(line) + "\n"); }

int fatal(std::string_view program, const Failure& failure) {
  writeStderrLine(std::string(program) + ": " + failure.message());
  return 1;
}

// Statuses are 0 for done or help, 2 for a usage error and 1 for a failure.
int finish(std::string_view program, const CommandExit& exit) {
  switch (exit.kind) {
    case CommandExit::Kind::kDone:
      return 0;
    case CommandExit::Kind::kHelp:
      writeStderr(exit.usage);
      return 0;
    case CommandExit::Kind::kUsageError:
      if (!exit.line.empty()) writeStderrLine(exit.line);
      writeStderr(exit.usage);
      return 2;
    case CommandExit::Kind::kFailed:
      return fatal(program, Failure(exit.line));
  }
  // Reached only if `kind` holds none of the values above.
  return 1;
}

void setUpProcess(bool ignoreBrokenPipe) {
  setUpSignals(ignoreBrokenPipe);
  crxcore::initCryptoWithoutConfig();
}

}  // namespace plugseal::programs
