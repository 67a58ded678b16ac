#include <string>

#include "plugseal/commands.h"

namespace plugseal {

void runPack(Args args) {
  FlagSet flags("pack");
  const std::string& dir = flags.define("dir", "插件源码目录（必填）");
  const std::string& key = flags.define("key", "开发者私钥 PEM 文件路径（必填）");
  const std::string& out = flags.define("out", "输出 CRX 文件路径（必填）");
  flags.define("publisher-pem", "可选：平台私钥 PEM，给则追加 publisher proof");
  parseFlagsOrExit(flags, args);
  if (dir.empty() || key.empty() || out.empty()) exitUsageError("缺少 -dir、-key 或 -out 参数");
  fatal(Error("pack is not available in this build yet"));
}

}  // namespace plugseal
