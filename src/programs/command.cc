#include "programs/command.h"

#include <cstdio>

#include "crxcore/openssl_util.h"
#include "pack/exclude.h"
#include "pack/manifest.h"
#include "programs/platform.h"

namespace plugseal::programs {

using pack::isExtensionVersion;
using pack::patternLengthProblem;

ParsedFlags parseFlags(FlagSet& flags, Args args) {
  const FlagParse parsed = flags.parse(args);
  switch (parsed.outcome) {
    case FlagParse::Outcome::kOk:
      break;
    case FlagParse::Outcome::kHelp:
      return {CommandExit::help(flags.usage()), 0};
    case FlagParse::Outcome::kError:
      return {CommandExit::usageError(parsed.error + "\n" + flags.usage()), 0};
  }
  return {std::nullopt, parsed.rest};
}

std::optional<CommandExit> refuseBadSetVersion(const std::string& version) {
  if (version.empty() || isExtensionVersion(version)) return std::nullopt;
  return CommandExit::usageError(
      "-set-version 必须是浏览器的版本号格式（一到四个以 . 分隔的 0 到 65535 "
      "的整数，不带前导零）: " +
      version + "\n");
}

std::optional<CommandExit> refuseLongExclude(std::span<const std::string> patterns) {
  for (const std::string& pattern : patterns) {
    if (auto problem = patternLengthProblem(pattern)) {
      return CommandExit::usageError("-exclude 的" + *problem + "\n");
    }
  }
  return std::nullopt;
}

void writeStdout(std::string_view text) { writeStream(stdout, text); }

void writeStderr(std::string_view text) { writeStream(stderr, text); }

int fatal(std::string_view program, const Failure& failure) {
  writeStderr(std::string(program) + ": " + failure.message() + "\n");
  return 1;
}

int finish(std::string_view program, const CommandExit& exit) {
  switch (exit.kind) {
    case CommandExit::Kind::kDone:
      return 0;
    case CommandExit::Kind::kHelp:
      writeStderr(exit.text);
      return 0;
    case CommandExit::Kind::kUsageError:
      writeStderr(exit.text);
      return 2;
    case CommandExit::Kind::kFailed:
      return fatal(program, Failure(exit.text));
  }
  return 1;
}

void setUpProcess(bool ignoreBrokenPipe) {
  setUpSignals(ignoreBrokenPipe);
  crxcore::initCryptoWithoutConfig();
}

}  // namespace plugseal::programs
