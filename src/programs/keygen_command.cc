/*
 * Makes a key file at the path -out names and reports the new extension ID, all on standard error.
 */
#include "pack/keygen.h"
#include "programs/commands.h"

namespace plugseal::programs {

using pack::makeKeyFile;

// Arguments after the options are not looked at.
CommandExit runKeygen(const FlagSet& options, Args) {
  const std::string& out = options.text("out");
  if (out.empty()) return CommandExit::usageError("缺少 -out 参数");

  const Result<std::string> id = makeKeyFile(out);
  // Ending here keeps the success lines and the backup warning from appearing for a key that was
  // not made.
  if (!id) return CommandExit::failed(id.error());
  writeStderrLine("✓ 私钥已生成: " + out);
  writeStderrLine("  扩展 ID: " + *id);
  writeStderrLine("");
  writeStderrLine("⚠️  请离线备份此私钥。私钥丢失 = 扩展 ID " + *id +
                  " 永久作废，平台无法恢复。");
  return CommandExit::done();
}

}  // namespace plugseal::programs
