// The command line as a user meets it: exit status, exact standard error
// and an empty standard output for dispatch, help and option errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_binary.h"

namespace {

using testing_support::runPlugseal;

// Runs the real command through runPlugseal and compares its exit status and both output streams
// with texts spelled out here. The general usage text and the two option listings serve as
// building blocks: the table of cases puts an error line in front of one of them, or uses it alone
// for help. The comparison is exact, so a change to any printed wording needs the same change
// here.
std::string usageText() {
  // Two pack entries are adjacent literals with no comma between them, which joins them into one
  // line. A comma there would put a line feed in the middle of the command.
  const std::vector<std::string> lines = {
      "plugseal - Halvex 扩展打包工具",
      "",
      "用法:",
      "  plugseal keygen -out <私钥.pem>",
      "    为插件生成独立的 ECDSA P-256 私钥。",
      "",
      "  plugseal pack -dir <源码目录> -key <私钥.pem> -out <输出.crx> [-publisher-pem "
      "<平台私钥.pem>]",
      "    用指定私钥打包插件目录，生成 CRX3 文件。",
      "",
      "  plugseal id -key <私钥或公钥.pem>",
      "    显示密钥对应的扩展 ID 和 manifest.json 的 \"key\"，不打包。",
      "",
      "示例:",
      "  # 1. 为插件生成私钥（只需做一次）",
      "  plugseal keygen -out my-plugin-key.pem",
      "",
      "  # 2. 用该私钥打包插件（每次更新都执行）",
      "  plugseal pack -dir ./my-plugin -key my-plugin-key.pem -out my-plugin.crx",
      "",
      "  # 3. （可选）追加平台 publisher proof",
      "  plugseal pack -dir ./my-plugin -key my-plugin-key.pem -out my-plugin.crx "
      "-publisher-pem platform-key.pem",
      "",
      "注意:",
      "  - 扩展 ID 从私钥派生，一旦确定就固定。请妥善保管私钥，丢失后无法恢复。",
      "  - 每个插件应使用独立的私钥，确保扩展 ID 唯一。",
  };
  std::string text;
  // An empty entry becomes a blank line, and the last entry is closed by a line feed too.
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

const std::string kKeygenUsage =
    "Usage of keygen:\n  -out string\n    \t输出私钥 PEM 文件路径（必填）\n";
// Options stand in alphabetical order, so a new one belongs at its sorted place. The -strict entry
// names no value kind because it is a switch.
const std::string kPackUsage =
    "Usage of pack:\n"
    "  -codebase string\n    \t可选：更新清单里包的下载地址（URL），与 -update-xml 一起用\n"
    "  -dir string\n    \t插件源码目录（必填）\n"
    "  -exclude value\n    \t可选：不打包的文件或目录，写法同 .gitignore（可重复）\n"
    "  -exclude-from value\n    \t可选：从文件读排除规则，一行一条，写法同 .gitignore（可重复）\n"
    "  -key string\n    \t开发者私钥 PEM 文件路径（必填）\n"
    "  -out string\n    \t输出 CRX 文件路径（必填）\n"
    "  -previous string\n    \t可选：上一版的 CRX 文件，与它核对这次更新：扩展 ID "
    "不同则拒绝，版本号不更高、\"manifest_version\" 改变或新增权限时警告\n"
    "  -publisher-pem string\n    \t可选：平台私钥 PEM，给则追加 publisher proof\n"
    "  -set-version string\n    \t可选：包里 manifest.json 的 \"version\" "
    "改为此版本号，源文件不变\n"
    "  -strict\n    \t有任何警告就什么也不写出，以状态 1 结束\n"
    "  -update-xml string\n    \t可选：另写一份自托管用的更新清单（XML），需同时给 -codebase\n"
    "  -zip-out string\n    \t可选：另写一份上传商店用的 zip：包里的归档，manifest.json 去掉 "
    "\"key\"\n";

// The usage text as printed: 25 lines, each ended by one line feed, the
// last not blank.
TEST(CommandLine, UsageIsPrintedAs25Lines) {
  // Counts what the program printed, not usageText(), so the same slip made in both places still
  // shows.
  const std::string printed = runPlugseal({}).err;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 25);
  EXPECT_TRUE(printed.ends_with("唯一。\n")) << printed;
  EXPECT_FALSE(printed.ends_with("\n\n"));
}

TEST(CommandLine, DispatchHelpAndOptionErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string usage = usageText();
  // Three rules are easy to miss. -help is an unknown subcommand in first place but asks for help
  // after keygen. "-out=" parses, yet its empty value counts as missing. A stray word or "--" ends
  // option parsing, so the -out after it goes unread.
  const Case cases[] = {
      {{}, 2, usage},
      {{"help"}, 0, usage},
      {{"-h"}, 0, usage},
      {{"--help", "keygen", "-x"}, 0, usage},
      {{"-help"}, 2, "未知子命令: -help\n" + usage},
      {{"HELP"}, 2, "未知子命令: HELP\n" + usage},
      {{"Keygen"}, 2, "未知子命令: Keygen\n" + usage},
      {{"frobnicate", "-out", "x"}, 2, "未知子命令: frobnicate\n" + usage},
      {{"keygen", "-x"}, 2, "flag provided but not defined: -x\n" + kKeygenUsage},
      {{"keygen", "-out"}, 2, "flag needs an argument: -out\n" + kKeygenUsage},
      {{"keygen", "---out", "k.pem"}, 2, "bad flag syntax: ---out\n" + kKeygenUsage},
      {{"keygen", "-h"}, 0, kKeygenUsage},
      {{"keygen", "--help"}, 0, kKeygenUsage},
      {{"keygen", "-help=1"}, 0, kKeygenUsage},
      {{"keygen"}, 2, "缺少 -out 参数\n"},
      {{"keygen", "-out="}, 2, "缺少 -out 参数\n"},
      {{"keygen", "stray", "-out", "k.pem"}, 2, "缺少 -out 参数\n"},
      {{"keygen", "--", "-out", "k.pem"}, 2, "缺少 -out 参数\n"},
      {{"pack", "-h"}, 0, kPackUsage},
      {{"pack", "-dir"}, 2, "flag needs an argument: -dir\n" + kPackUsage},
      {{"pack"}, 2, "缺少 -dir、-key 或 -out 参数\n"},
      {{"pack", "-dir", "d", "-key", "k", "-out="}, 2, "缺少 -dir、-key 或 -out 参数\n"},
  };
  for (const Case& c : cases) {
    const auto result = runPlugseal(c.args);
    // Names the failing row, since these checks let the loop go on.
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(result.status, c.status) << label;
    EXPECT_EQ(result.err, c.err) << label;
    // Even help that succeeds with status 0 goes to standard error.
    EXPECT_EQ(result.out, "") << label;
  }
}

}  // namespace
