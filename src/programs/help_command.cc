/*
 * Builds the help text of plugseal from a fixed head, the entries of the command table and a fixed
 * tail of examples and notes. The help command ends with this text, and the main program also
 * passes it along when the subcommand is missing or unknown.
 */
#include <string_view>

#include "programs/command_table.h"
#include "programs/commands.h"

namespace plugseal::programs {
namespace {

constexpr std::string_view kUsageHead =
    "plugseal - Halvex 扩展打包工具\n"
    "\n"
    "用法:\n";

constexpr std::string_view kUsageTail =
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
    "  - 每个插件应使用独立的私钥，确保扩展 ID 唯一。\n";

// A command's lines under "用法:", followed by a blank line.
std::string usageEntry(const Command& command) {
  return "  plugseal " + std::string(command.name) + " " + std::string(command.arguments) +
         "\n    " + std::string(command.helpLine) + "\n\n";
}

}  // namespace

std::string plugsealUsage() {
  std::string text(kUsageHead);
  for (const Command& command : plugsealCommands()) {
    // An empty argument text keeps a command out of the help; its entry is skipped whole, so no
    // stray blank line remains.
    if (!command.arguments.empty()) text += usageEntry(command);
  }
  text += kUsageTail;
  return text;
}

CommandExit runHelp(const FlagSet&, Args) { return CommandExit::help(plugsealUsage()); }

}  // namespace plugseal::programs
