#include <string>

#include "crxverify/crxverify.h"
#include "crxverify/openssl_util.h"
#include "crxverify/pem.h"
#include "plugseal/commands.h"
#include "plugseal/crx3.h"
#include "plugseal/file_io.h"
#include "plugseal/json.h"
#include "plugseal/keys.h"
#include "plugseal/source_dir.h"
#include "plugseal/zip.h"

namespace plugseal {
namespace {

struct PackOptions {
  std::string dir;
  std::string key;
  std::string out;
  std::string publisherPem;
};

PackOptions parsePackOptions(Args args) {
  FlagSet flags("pack");
  const std::string& dir = flags.define("dir", "插件源码目录（必填）");
  const std::string& key = flags.define("key", "开发者私钥 PEM 文件路径（必填）");
  const std::string& out = flags.define("out", "输出 CRX 文件路径（必填）");
  const std::string& publisherPem =
      flags.define("publisher-pem", "可选：平台私钥 PEM，给则追加 publisher proof");
  parseFlagsOrExit(flags, args);
  if (dir.empty() || key.empty() || out.empty()) exitUsageError("缺少 -dir、-key 或 -out 参数");
  return {dir, key, out, publisherPem};
}

template <typename T>
T orFatal(Result<T> result) {
  if (!result) fatal(result.error());
  return std::move(*result);
}

template <typename T>
T orFatal(Result<T> result, std::string_view context) {
  if (!result) fatal(result.error().withContext(context));
  return std::move(*result);
}

std::string_view asText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr std::string_view kManifestName = "manifest.json";

// Collects the source files and builds their archive. Files are compressed
// on other cores while the walk goes on; the top-level manifest.json gets
// the key text on its way in.
ZipArchive collectAndArchive(const PackOptions& options, std::string_view keyText) {
  ZipBuilder zip(ZipOptions{.threads = 0});
  bool hasManifest = false;
  const auto walked = walkDirFiles(options.dir, [&](std::string key, Bytes contents) {
    if (std::string_view(key) == kManifestName) {
      const std::string rewritten = injectKey(asText(contents), keyText);
      contents.assign(rewritten.begin(), rewritten.end());
      hasManifest = true;
    }
    zip.add(std::move(key), std::move(contents));
  });
  if (!walked) fatal(walked.error());
  if (!hasManifest) fatal(Error(options.dir + " 下没有 manifest.json"));
  return orFatal(zip.finish());
}

DeveloperKey readDeveloperKey(const std::string& path) {
  Bytes keyFile = orFatal(readFile(path), "读私钥");
  const crxverify::ClearOnExit clearKeyFile(keyFile);
  return orFatal(parseECPriv(keyFile), "解析私钥");
}

// Replaces the package's head by one that also carries the publisher proof.
void addPublisherProof(CrxPackage& package, const std::string& publisherPem) {
  Bytes pem = orFatal(readFile(publisherPem), "读 publisher pem");
  const crxverify::ClearOnExit clearPem(pem);
  const crxverify::NewSignerResult signer =
      orFatal(crxverify::NewSigner(pem), "解析 publisher pem");
  package.head = orFatal(signer.signer.AppendPublisherProof(package.head, package.archive.pieces()),
                         "追加 publisher proof");
}

std::string summaryLine(const PackOptions& options, const std::string& extensionId,
                        const std::string& keyText, std::span<const uint8_t> publicKeyDer) {
  JsonValue summary = JsonValue::object();
  summary.set("crxPath", JsonValue::string(options.out));
  summary.set("extensionId", JsonValue::string(extensionId));
  summary.set("manifestKey", JsonValue::string(keyText));
  summary.set("publicKeyDerHex", JsonValue::string(toHex(publicKeyDer)));
  summary.set("publisherApplied", JsonValue::boolean(!options.publisherPem.empty()));
  return writeJson(summary) + "\n";
}

}  // namespace

void runPack(Args args) {
  const PackOptions options = parsePackOptions(args);

  const DeveloperKey key = readDeveloperKey(options.key);
  const Bytes publicKeyDer = orFatal(key.publicKeyDer());
  const std::string keyText = crxverify::encodeBase64(publicKeyDer);

  CrxPackage package = orFatal(signCRX3(collectAndArchive(options, keyText), publicKeyDer, key));
  if (!options.publisherPem.empty()) addPublisherProof(package, options.publisherPem);

  std::vector<std::span<const uint8_t>> parts = {package.head};
  parts.insert(parts.end(), package.archive.pieces().begin(), package.archive.pieces().end());
  if (auto written = writeFile(options.out, parts, 0644); !written) fatal(written.error());

  const std::string extensionId = extensionIdOf(publicKeyDer);
  writeStdout(summaryLine(options, extensionId, keyText, publicKeyDer));
  writeStderr("✓ 打包完成: " + options.out + "\n");
  writeStderr("  扩展 ID: " + extensionId + "\n");
  if (!options.publisherPem.empty()) writeStderr("  ✓ 已追加平台 publisher proof\n");
}

}  // namespace plugseal
