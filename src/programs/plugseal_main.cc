// plugseal: makes developer keys and signed CRX3 packages of plug-ins.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "programs/command.h"
#include "programs/commands.h"
#include "programs/platform.h"
#include "programs/version.h"

namespace plugseal {
namespace {

constexpr std::string_view kUsage =
    "plugseal - Halvex 扩展打包工具\n"
    "\n"
    "用法:\n"
    "  plugseal keygen -out <私钥.pem>\n"
    "    为插件生成独立的 ECDSA P-256 私钥。\n"
    "\n"
    "  plugseal pack -dir <源码目录> -key <私钥.pem> -out <输出.crx> [-publisher-pem "
    "<平台私钥.pem>]\n"
    "    用指定私钥打包插件目录，生成 CRX3 文件。\n"
    "\n"
    "示例:\n"
    "  # 1. 为插件生成私钥（只需做一次）\n"
    "  plugseal keygen -out my-plugin-key.pem\n"
    "\n"
    "  # 2. 用该私钥打包插件（每次更新都执行）\n"
    "  plugseal pack -dir ./my-plugin -key my-plugin-key.pem -out my-plugin.crx\n"
    "\n"
    "  # 3. （可选）追加平台 publisher proof\n"
    "  plugseal pack -dir ./my-plugin -key my-plugin-key.pem -out my-plugin.crx -publisher-pem "
    "platform-key.pem\n"
    "\n"
    "注意:\n"
    "  - 扩展 ID 从私钥派生，一旦确定就固定。请妥善保管私钥，丢失后无法恢复。\n"
    "  - 每个插件应使用独立的私钥，确保扩展 ID 唯一。";

struct Command {
  std::string_view name;
  CommandExit (*run)(Args);
};

constexpr std::array<Command, 2> kCommands = {{
    {"keygen", runKeygen},
    {"pack", runPack},
}};

// The usage text as a line.
std::string usageLine() { return std::string(kUsage) + "\n"; }

CommandExit dispatch(Args args) {
  if (args.size() < 2) return CommandExit::usageError(usageLine());
  const std::string_view word = args[1];
  if (word == "-h" || word == "help" || word == "--help") return CommandExit::help(usageLine());
  if (word == "version" || word == "--version") {
    writeStdout("plugseal " + std::string(kVersion) + "\n");
    return CommandExit::done();
  }
  for (const Command& command : kCommands) {
    if (word == command.name) return command.run(args.subspan(2));
  }
  return CommandExit::usageError("未知子命令: " + std::string(word) + "\n" + usageLine());
}

}  // namespace
}  // namespace plugseal

int main(int argc, char** argv) {
  // A reader that went away loses the summary, but the run still ends with
  // status 0.
  plugseal::setUpProcess(/*ignoreBrokenPipe=*/true);
  const std::vector<std::string> arguments = plugseal::programArguments(argc, argv);
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  return plugseal::finish("plugseal", plugseal::dispatch(args));
}
