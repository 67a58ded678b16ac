#include "programs/command.h"

#include <csignal>
#include <cstdio>

#include "crxcore/openssl_util.h"

namespace plugseal {
namespace {

void writeTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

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

void writeStdout(std::string_view text) { writeTo(stdout, text); }

void writeStderr(std::string_view text) { writeTo(stderr, text); }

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

void setUpProcess() {
  // Past a file-size limit a write should fail with EFBIG and be reported
  // like any other failed write, not kill the process halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  crxcore::initCryptoWithoutConfig();
}

}  // namespace plugseal
