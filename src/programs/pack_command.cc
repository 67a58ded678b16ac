#include <string>

#include "crxcore/hex.h"
#include "pack/json_value.h"
#include "pack/json_writer.h"
#include "pack/pack.h"
#include "programs/commands.h"

namespace plugseal {
namespace {

// The options, or how the command ends when they are not usable.
struct PackOptions {
  std::optional<CommandExit> exit;
  PackRequest request;
};

PackOptions parsePackOptions(Args args) {
  FlagSet flags("pack");
  const std::string& dir = flags.define("dir", "插件源码目录（必填）");
  const std::string& key = flags.define("key", "开发者私钥 PEM 文件路径（必填）");
  const std::string& out = flags.define("out", "输出 CRX 文件路径（必填）");
  const std::string& publisherPem =
      flags.define("publisher-pem", "可选：平台私钥 PEM，给则追加 publisher proof");
  if (ParsedFlags parsed = parseFlags(flags, args); parsed.exit) return {parsed.exit, {}};
  if (dir.empty() || key.empty() || out.empty()) {
    return {CommandExit::usageError("缺少 -dir、-key 或 -out 参数\n"), {}};
  }
  return {std::nullopt, {dir, key, out, publisherPem}};
}

std::string summaryLine(const PackRequest& request, const PackedPlugin& packed) {
  JsonValue summary = JsonValue::object();
  summary.set("crxPath", JsonValue::string(request.out));
  summary.set("extensionId", JsonValue::string(packed.extensionID));
  summary.set("manifestKey", JsonValue::string(packed.keyText));
  summary.set("publicKeyDerHex", JsonValue::string(crxcore::toHex(packed.publicKeyDer)));
  summary.set("publisherApplied", JsonValue::boolean(!request.publisherPem.empty()));
  return writeJson(summary) + "\n";
}

std::string warningLine(const PackWarning& warning) {
  switch (warning.kind) {
    case PackWarning::Kind::kPrivateKeyInFile:
      return "⚠️  " + warning.path +
             " 含有 PEM 私钥，已照常打包；请确认没有把私钥放进插件目录。\n";
    case PackWarning::Kind::kManifestNotObject:
      return "⚠️  " + warning.path +
             " 不是 JSON 对象，公钥没有写入其 \"key\" 成员；已按原样打包。\n";
  }
  return {};
}

}  // namespace

CommandExit runPack(Args args) {
  const PackOptions options = parsePackOptions(args);
  if (options.exit) return *options.exit;
  const PackRequest& request = options.request;

  const Result<PackedPlugin> packed = packPlugin(request);
  if (!packed) return CommandExit::failed(packed.error());

  writeStdout(summaryLine(request, *packed));
  writeStderr("✓ 打包完成: " + request.out + "\n");
  writeStderr("  扩展 ID: " + packed->extensionID + "\n");
  if (!request.publisherPem.empty()) writeStderr("  ✓ 已追加平台 publisher proof\n");
  for (const PackWarning& warning : packed->warnings) writeStderr(warningLine(warning));
  return CommandExit::done();
}

}  // namespace plugseal
