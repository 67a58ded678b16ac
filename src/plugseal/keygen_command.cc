#include <string>

#include "crxverify/openssl_util.h"
#include "plugseal/commands.h"
#include "plugseal/file_io.h"
#include "plugseal/keys.h"

namespace plugseal {

void runKeygen(Args args) {
  FlagSet flags("keygen");
  const std::string& out = flags.define("out", "输出私钥 PEM 文件路径（必填）");
  parseFlagsOrExit(flags, args);
  if (out.empty()) exitUsageError("缺少 -out 参数");

  const auto key = DeveloperKey::generate();
  if (!key) fatal(key.error());
  auto pem = encodeKeyFile(*key);
  if (!pem) fatal(pem.error());
  const crxverify::ClearOnExit clearPem(*pem);
  const std::span<const uint8_t> contents(reinterpret_cast<const uint8_t*>(pem->data()),
                                          pem->size());
  if (auto written = writeFile(out, {&contents, 1}, 0600); !written) {
    fatal(written.error().withContext("写私钥"));
  }
  const auto publicKeyDer = key->publicKeyDer();
  if (!publicKeyDer) fatal(publicKeyDer.error());

  const std::string id = extensionIdOf(*publicKeyDer);
  writeStderr("✓ 私钥已生成: " + out + "\n");
  writeStderr("  扩展 ID: " + id + "\n");
  writeStderr("\n⚠️  请离线备份此私钥。私钥丢失 = 扩展 ID " + id +
              " 永久作废，平台无法恢复。\n");
}

}  // namespace plugseal
