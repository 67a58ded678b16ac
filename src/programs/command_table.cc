/*
 * Ties each command word to its options and to the function that runs it, in constant rows. A word
 * is looked up with findCommand, and runCommand then takes the row: it builds a FlagSet from the
 * row's options, parses the front of the arguments, refuses empty values where an option forbids
 * them, and calls the row's function with what is left. The rows hold spans into the arrays above
 * them, which have static storage, so rows and pointers to them stay valid for the whole run.
 */
#include "programs/command_table.h"

#include <algorithm>
#include <string>

#include "programs/commands.h"

namespace plugseal::programs {
namespace {

using enum FlagKind;
using enum EmptyValue;

constexpr FlagDefinition kKeygenFlags[] = {
    {"out", kString, "输出私钥 PEM 文件路径（必填）"},
};

constexpr FlagDefinition kPackFlags[] = {
    {"dir", kString, "插件源码目录（必填）"},
    {"key", kString, "开发者私钥 PEM 文件路径（必填）"},
    {"out", kString, "输出 CRX 文件路径（必填）"},
    {"publisher-pem", kString, "可选：平台私钥 PEM，给则追加 publisher proof"},
    {"zip-out", kString, "可选：另写一份上传商店用的 zip：包里的归档，manifest.json 去掉 \"key\""},
    {"update-xml", kString, "可选：另写一份自托管用的更新清单（XML），需同时给 -codebase"},
    {"codebase", kString, "可选：更新清单里包的下载地址（URL），与 -update-xml 一起用"},
    {"exclude", kList, "可选：不打包的文件或目录，写法同 .gitignore（可重复）", kRefused},
    {"exclude-from", kList, "可选：从文件读排除规则，一行一条，写法同 .gitignore（可重复）",
     kRefused},
    {"set-version", kString, "可选：包里 manifest.json 的 \"version\" 改为此版本号，源文件不变"},
    {"previous", kString,
     "可选：上一版的 CRX 文件，与它核对这次更新：扩展 ID 不同则拒绝，版本号不更高、"
     "\"manifest_version\" 改变或新增权限时警告",
     kRefused},
    {"strict", kBool, "有任何警告就什么也不写出，以状态 1 结束"},
};

constexpr FlagDefinition kIdFlags[] = {
    {"key", kString, "私钥 PEM（pack 用的开发者私钥）或公钥 PEM（P-256 或 RSA）文件路径（必填）"},
};

// An empty -set-version is not kRefused, so it reads as not given, while an empty -src or -extract
// ends the command instead of silently skipping that work.
constexpr FlagDefinition kVerifyFlags[] = {
    {"publisher-key-hash", kList, "必须存在的签名证明的密钥哈希（64 位十六进制，可重复）",
     kRefused},
    {"publisher-key", kList, "必须存在的签名证明的公钥或私钥 PEM 文件（可重复）", kRefused},
    {"archive", kBool, "同时检查压缩包的每个条目"},
    {"version", kBool, "显示版本号"},
    {"src", kString,
     "源码目录：核对包里的文件是否正是 pack 从该目录收集的文件（跳过规则同 pack；"
     "目录中的私钥文件若属于包里的某个签名证明，不算包中缺少）",
     kRefused},
    {"exclude", kList, "-src 不核对的文件或目录，写法同 .gitignore，与 pack 时一致（可重复）",
     kRefused},
    {"exclude-from", kList, "-src 从文件读排除规则，一行一条，与 pack 时一致（可重复）", kRefused},
    {"set-version", kString, "-src 核对的 manifest.json 的 \"version\" 为此版本号，与 pack 时一致"},
    {"extract", kString,
     "解压目录：验证通过后把包里的文件写到这里（不存在则创建，已存在则须为空目录）", kRefused},
};

constexpr std::string_view kHelpWords[] = {"-h", "--help"};
constexpr std::string_view kVersionWords[] = {"--version"};

// The rows for help and version have no options, which makes runCommand hand them their arguments
// unparsed.
constexpr Command kPlugsealCommands[] = {
    {"keygen",
     {},
     "-out <私钥.pem>",
     "为插件生成独立的 ECDSA P-256 私钥。",
     kKeygenFlags,
     runKeygen},
    {"pack",
     {},
     "-dir <源码目录> -key <私钥.pem> -out <输出.crx> [-publisher-pem <平台私钥.pem>]",
     "用指定私钥打包插件目录，生成 CRX3 文件。",
     kPackFlags,
     runPack},
    {"id",
     {},
     "-key <私钥或公钥.pem>",
     "显示密钥对应的扩展 ID 和 manifest.json 的 \"key\"，不打包。",
     kIdFlags,
     runId},
    {"help", kHelpWords, {}, "显示用法。", {}, runHelp},
    {"version", kVersionWords, {}, "显示版本号。", {}, runVersion},
};

constexpr Command kCrxverifyCommand = {
    "crxverify", {}, {}, "验证 CRX3 包，打印报告。", kVerifyFlags, runVerify,
};

}  // namespace

// The match is exact and case-sensitive: "--help" picks help, but "-help" and "HELP" pick nothing.
bool Command::isCalled(std::string_view word) const {
  return word == name || std::ranges::find(otherNames, word) != otherNames.end();
}

std::span<const Command> plugsealCommands() { return kPlugsealCommands; }

const Command& crxverifyCommand() { return kCrxverifyCommand; }

const Command* findCommand(std::span<const Command> commands, std::string_view word) {
  const auto found = std::ranges::find_if(
      commands, [word](const Command& command) { return command.isCalled(word); });
  return found == commands.end() ? nullptr : &*found;
}

CommandExit runCommand(const Command& command, Args args) {
  FlagSet options(std::string(command.name), command.flags);
  // This has to come before parsing: with no options defined, an argument such as "-x" would end
  // the command as an unknown option.
  if (command.flags.empty()) return command.run(options, args);
  const ParsedFlags parsed = parseFlags(options, args);
  if (parsed.exit) return *parsed.exit;
  if (auto refused = refuseEmptyValues(options, command.flags)) return *refused;
  // The parsed options are cut off: for "-archive a.crx", rest is 1 and the function gets only
  // "a.crx".
  return command.run(options, args.subspan(parsed.rest));
}

}  // namespace plugseal::programs
