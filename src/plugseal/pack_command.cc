/*
 * Turns the arguments of `pack` into a signed CRX3 file: options, developer key, source walk,
 * archive, signature, optional publisher proof, then one write of the result. The public key DER
 * derived from the developer key ties the steps together: its base64 text goes into the manifest,
 * and the DER itself goes to the signing call and the extension ID. The files named by options are
 * compared by identity rather than by path, so another spelling of the same file is still
 * recognised. Failures go through `fatal`, and the output is written after all the building steps
 * have succeeded.
 */
#include <optional>
#include <string>
#include <vector>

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

// The references from `define` are read only after parseFlagsOrExit has filled in the values. The
// return copies the strings, since `flags` ends with this function. A required flag given as an
// empty string is treated like a missing one.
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
  // Relies on `fatal` not returning: the next line dereferences the result, which holds no value
  // after an error.
  if (!result) fatal(result.error());
  return std::move(*result);
}

template <typename T>
T orFatal(Result<T> result, std::string_view context) {
  if (!result) fatal(result.error().withContext(context));
  return std::move(*result);
}

// A view, not a copy: it is valid only while the bytes are neither freed nor reallocated.
std::string_view asText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr std::string_view kManifestName = "manifest.json";

// The files a pack run reads by name, and the one it writes, by identity,
// so that neither key is packed and no input is overwritten by the package.
struct KnownFiles {
  std::optional<FileIdentity> key;
  std::optional<FileIdentity> publisherPem;
  std::optional<FileIdentity> out;
};

// Ends the run when `-out` names the developer key or the publisher key.
void refuseOutputOverKeys(const PackOptions& options, const KnownFiles& files) {
  // Two empty optionals compare equal, so without this return an -out that has no identity would
  // match an absent publisher key and end an ordinary run.
  if (!files.out) return;
  if (files.out == files.key) {
    fatal(Error("-out " + options.out + " 指向开发者私钥 " + options.key + "，拒绝覆盖"));
  }
  if (files.out == files.publisherPem) {
    fatal(Error("-out " + options.out + " 指向平台私钥 " + options.publisherPem + "，拒绝覆盖"));
  }
}

std::string privateKeyWarning(const std::string& path) {
  return "⚠️  " + path + " 含有 PEM 私钥，已照常打包；请确认没有把私钥放进插件目录。\n";
}

std::string manifestWarning(const std::string& path) {
  return "⚠️  " + path + " 不是 JSON 对象，公钥没有写入其 \"key\" 成员；已按原样打包。\n";
}

// Collects the source files and builds their archive. Files are compressed
// on other cores while the walk goes on; the top-level manifest.json gets
// the key text on its way in. Neither key file is collected, and a source
// file that is also the output ends the run. What deserves a word to the
// user is added to `warnings`.
ZipArchive collectAndArchive(const PackOptions& options, const KnownFiles& files,
                             std::string_view keyText, std::vector<std::string>& warnings) {
  WalkOptions walkOptions;
  for (const auto& keyFile : {files.key, files.publisherPem}) {
    if (keyFile) walkOptions.skipped.push_back(*keyFile);
  }
  ZipBuilder zip(ZipOptions{.threads = 0});
  bool hasManifest = false;
  std::optional<std::string> outputInSource;
  const auto walked = walkDirFiles(options.dir, walkOptions, [&](SourceFile file) {
    // A clash is noted here and reported after the walk, so a read error or a missing manifest is
    // reported first. An empty `files.out` equals no file.
    if (file.identity == files.out && !outputInSource) outputInSource = file.path;
    if (crxverify::holdsPrivateKeyPem(asText(file.contents)))
      warnings.push_back(privateKeyWarning(file.path));
    // The key is relative to the source directory, so "manifest.json" matches while
    // "sub/manifest.json" is packed unchanged.
    if (std::string_view(file.key) == kManifestName) {
      // Set before the rewrite is tried: a manifest that cannot take the key still counts as
      // present and leads to a warning, not to a failed run.
      hasManifest = true;
      if (auto rewritten = manifestWithKey(asText(file.contents), keyText)) {
        file.contents.assign(rewritten->begin(), rewritten->end());
      } else {
        warnings.push_back(manifestWarning(file.path));
      }
    }
    // Must stay last, because the moves give up the key and contents that the checks above read.
    zip.add(std::move(file.key), std::move(file.contents));
  });
  if (!walked) fatal(walked.error());
  if (!hasManifest) fatal(Error(options.dir + " 下没有 manifest.json"));
  if (outputInSource) {
    fatal(Error("-out " + options.out + " 指向要打包的源文件 " + *outputInSource + "，拒绝覆盖"));
  }
  return orFatal(zip.finish());
}

struct DeveloperKeyFile {
  DeveloperKey key;
  std::optional<FileIdentity> identity;
};

DeveloperKeyFile readDeveloperKey(const std::string& path) {
  Bytes keyFile = orFatal(readFile(path), "读私钥");
  // Declared after the buffer, so its destructor runs first, while the buffer still exists, also
  // when parsing throws.
  const crxverify::ClearOnExit clearKeyFile(keyFile);
  return {orFatal(parseECPriv(keyFile), "解析私钥"), identityOf(path)};
}

// Replaces the package's head by one that also carries the publisher proof.
void addPublisherProof(CrxPackage& package, const std::string& publisherPem) {
  Bytes pem = orFatal(readFile(publisherPem), "读 publisher pem");
  const crxverify::ClearOnExit clearPem(pem);
  // The signer reads the current head, and the head is replaced only once that call has succeeded.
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
  // The option alone decides this value: a proof that could not be added would have ended the run
  // before the summary.
  summary.set("publisherApplied", JsonValue::boolean(!options.publisherPem.empty()));
  return writeJson(summary) + "\n";
}

}  // namespace

void runPack(Args args) {
  const PackOptions options = parsePackOptions(args);

  const DeveloperKeyFile developer = readDeveloperKey(options.key);
  // One DER value feeds the manifest key, the signature and the extension ID, so the three agree.
  const Bytes publicKeyDer = orFatal(developer.key.publicKeyDer());
  const std::string keyText = crxverify::encodeBase64(publicKeyDer);

  const KnownFiles files{.key = developer.identity,
                         .publisherPem = options.publisherPem.empty()
                                             ? std::nullopt
                                             : identityOf(options.publisherPem),
                         .out = identityOf(options.out)};
  // Done before the walk, so that a clash with a key file costs no reading or compressing.
  refuseOutputOverKeys(options, files);
  std::vector<std::string> warnings;
  ZipArchive archive = collectAndArchive(options, files, keyText, warnings);
  CrxPackage package = orFatal(signCRX3(std::move(archive), publicKeyDer, developer.key));
  // Has to follow signCRX3, since it extends the head which that call made.
  if (!options.publisherPem.empty()) addPublisherProof(package, options.publisherPem);

  // The parts are views into `package`, head first and then the archive, so `package` must stay
  // alive and unchanged until writeFile returns.
  std::vector<std::span<const uint8_t>> parts = {package.head};
  parts.insert(parts.end(), package.archive.pieces().begin(), package.archive.pieces().end());
  if (auto written = writeFile(options.out, parts, 0644); !written) fatal(written.error());

  const std::string extensionId = extensionIdOf(publicKeyDer);
  // The JSON line goes to stdout and the text for people to stderr, so a script can parse stdout
  // by itself.
  writeStdout(summaryLine(options, extensionId, keyText, publicKeyDer));
  writeStderr("✓ 打包完成: " + options.out + "\n");
  writeStderr("  扩展 ID: " + extensionId + "\n");
  if (!options.publisherPem.empty()) writeStderr("  ✓ 已追加平台 publisher proof\n");
  for (const std::string& warning : warnings) writeStderr(warning);
}

}  // namespace plugseal
