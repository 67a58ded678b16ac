#include <array>
#include <csignal>
#include <string_view>
#include <vector>

#include "crxverify/openssl_util.h"
#include "plugseal/commands.h"

namespace {

struct Command {
  std::string_view name;
  void (*run)(plugseal::Args);
};

constexpr std::array<Command, 2> kCommands = {{
    {"keygen", plugseal::runKeygen},
    {"pack", plugseal::runPack},
}};

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write should fail with EFBIG and be reported
  // like any other failed write, not kill the process halfway. A reader
  // that went away loses the summary, but the run still ends with status 0.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  crxverify::initCryptoWithoutConfig();  // the program reads no configuration file
  const std::vector<std::string_view> args(argv, argv + argc);
  if (args.size() < 2) {
    plugseal::printUsage();
    return 2;
  }
  const std::string_view word = args[1];
  if (word == "-h" || word == "help" || word == "--help") {
    plugseal::printUsage();
    return 0;
  }
  for (const Command& command : kCommands) {
    if (word == command.name) {
      command.run(plugseal::Args(args).subspan(2));
      return 0;
    }
  }
  plugseal::writeStderr("未知子命令: " + std::string(word) + "\n");
  plugseal::printUsage();
  return 2;
}
