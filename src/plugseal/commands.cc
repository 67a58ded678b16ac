/*
 * Holds what the commands share for writing to the terminal and ending the process. Text goes out
 * through writeTo. The exiting helpers write their message first and then call std::exit, with
 * status 0 for help, 1 for a failure in the work and 2 for a usage error.
 */
#include "plugseal/commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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

// The size is passed because a string_view need not end in a NUL. Flushing on each call keeps text
// on the two streams in the order of the calls.
void writeTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void writeStdout(std::string_view text) { writeTo(stdout, text); }

void writeStderr(std::string_view text) { writeTo(stderr, text); }

void printUsage() { writeStderr(std::string(kUsage) + "\n"); }

void fatal(const Error& error) {
  writeStderr("plugseal: " + error.message() + "\n");
  // std::exit does not unwind the stack, so destructors of the callers' locals do not run.
  std::exit(1);
}

void exitUsageError(std::string_view line) {
  writeStderr(std::string(line) + "\n");
  std::exit(2);
}

size_t parseFlagsOrExit(FlagSet& flags, Args args) {
  const FlagParse parsed = flags.parse(args);
  switch (parsed.outcome) {
    case FlagParse::Outcome::kOk:
      return parsed.rest;
    case FlagParse::Outcome::kHelp:
      writeStderr(flags.usage());
      std::exit(0);
    case FlagParse::Outcome::kError:
      writeStderr(parsed.error + "\n" + flags.usage());
      std::exit(2);
  }
  // Reached only for a value outside the three enumerators, since each case above returns or
  // exits.
  return parsed.rest;
}

}  // namespace plugseal
