#include "pack/pack.h"

#include <optional>
#include <string_view>

#include "crxcore/crx_format.h"
#include "crxcore/openssl_util.h"
#include "crxcore/pem.h"
#include "crxverify/crxverify.h"
#include "pack/crx3.h"
#include "pack/file_io.h"
#include "pack/keys.h"
#include "pack/manifest.h"
#include "pack/source_dir.h"
#include "pack/zip.h"

namespace plugseal {
namespace {

constexpr std::string_view kManifestName = "manifest.json";

// The files a pack run reads by name, and the one it writes, by identity,
// so that neither key is packed and no input is overwritten by the package.
struct KnownFiles {
  std::optional<FileIdentity> key;
  std::optional<FileIdentity> publisherPem;
  std::optional<FileIdentity> out;
};

struct DeveloperKeyFile {
  DeveloperKey key;
  std::optional<FileIdentity> identity;
};

Result<DeveloperKeyFile> readDeveloperKey(const std::string& path) {
  Result<Bytes> keyFile = readFile(path);
  if (!keyFile) return keyFile.error().withContext("读私钥");
  const crxcore::ClearOnExit clearKeyFile(*keyFile);
  Result<DeveloperKey> key = parseECPriv(*keyFile);
  if (!key) return key.error().withContext("解析私钥");
  return DeveloperKeyFile{std::move(*key), identityOf(path)};
}

Result<void> refuseOutputOverKeys(const PackRequest& request, const KnownFiles& files) {
  if (!files.out) return {};
  if (files.out == files.key) {
    return Failure("-out " + request.out + " 指向开发者私钥 " + request.key + "，拒绝覆盖");
  }
  if (files.out == files.publisherPem) {
    return Failure("-out " + request.out + " 指向平台私钥 " + request.publisherPem + "，拒绝覆盖");
  }
  return {};
}

// What the walk saw beyond the files it handed to the archive.
struct Collected {
  bool hasManifest = false;
  std::optional<std::string> outputInSource;  // the source file that -out names
  std::vector<PackWarning> warnings;
};

// Collects the source files and builds their archive. Files are compressed
// on other cores while the walk goes on; the top-level manifest.json gets
// the key text on its way in. Neither key file is collected, and a source
// file that is also the output fails the run.
Result<ZipArchive> collectAndArchive(const PackRequest& request, const KnownFiles& files,
                                     std::string_view keyText, std::vector<PackWarning>& warnings) {
  WalkOptions walkOptions;
  for (const auto& keyFile : {files.key, files.publisherPem}) {
    if (keyFile) walkOptions.skipped.push_back(*keyFile);
  }
  ZipBuilder zip(ZipOptions{.threads = 0});
  Collected seen;
  const auto walked = walkDirFiles(request.dir, walkOptions, [&](SourceFile file) {
    if (file.identity == files.out && !seen.outputInSource) seen.outputInSource = file.path;
    if (crxcore::holdsPrivateKeyPem(crxcore::asText(file.contents))) {
      seen.warnings.push_back({PackWarning::Kind::kPrivateKeyInFile, file.path});
    }
    if (std::string_view(file.key) == kManifestName) {
      seen.hasManifest = true;
      if (auto rewritten = manifestWithKey(crxcore::asText(file.contents), keyText)) {
        file.contents.assign(rewritten->begin(), rewritten->end());
      } else {
        seen.warnings.push_back({PackWarning::Kind::kManifestNotObject, file.path});
      }
    }
    zip.add(std::move(file.key), std::move(file.contents));
  });
  if (!walked) return walked.error();
  if (!seen.hasManifest) return Failure(request.dir + " 下没有 manifest.json");
  if (seen.outputInSource) {
    return Failure("-out " + request.out + " 指向要打包的源文件 " + *seen.outputInSource +
                   "，拒绝覆盖");
  }
  warnings = std::move(seen.warnings);
  return zip.finish();
}

// Replaces the package's head by one that also carries the publisher proof.
Result<void> addPublisherProof(CrxPackage& package, const std::string& publisherPem) {
  Result<Bytes> pem = readFile(publisherPem);
  if (!pem) return pem.error().withContext("读 publisher pem");
  const crxcore::ClearOnExit clearPem(*pem);
  const Result<crxverify::Signer> signer = crxverify::NewSigner(*pem);
  if (!signer) return signer.error().withContext("解析 publisher pem");
  Result<Bytes> head = signer->AppendPublisherProofToHead(package.head, package.archive.pieces());
  if (!head) return head.error().withContext("追加 publisher proof");
  package.head = std::move(*head);
  return {};
}

Result<void> writePackage(const CrxPackage& package, const std::string& out) {
  std::vector<ByteView> parts = {package.head};
  parts.insert(parts.end(), package.archive.pieces().begin(), package.archive.pieces().end());
  return writeFile(out, parts, 0644);
}

}  // namespace

Result<PackedPlugin> packPlugin(const PackRequest& request) {
  Result<DeveloperKeyFile> developer = readDeveloperKey(request.key);
  if (!developer) return developer.error();
  Result<Bytes> publicKeyDer = developer->key.publicKeyDer();
  if (!publicKeyDer) return publicKeyDer.error();
  PackedPlugin packed{crxcore::extensionIDOf(*publicKeyDer),
                      crxcore::encodeBase64(*publicKeyDer),
                      *publicKeyDer,
                      {}};

  const KnownFiles files{.key = developer->identity,
                         .publisherPem = request.publisherPem.empty()
                                             ? std::nullopt
                                             : identityOf(request.publisherPem),
                         .out = identityOf(request.out)};
  if (auto refused = refuseOutputOverKeys(request, files); !refused) return refused.error();
  Result<ZipArchive> archive = collectAndArchive(request, files, packed.keyText, packed.warnings);
  if (!archive) return archive.error();
  Result<CrxPackage> package = signCRX3(std::move(*archive), packed.publicKeyDer, developer->key);
  if (!package) return package.error();
  if (!request.publisherPem.empty()) {
    if (auto added = addPublisherProof(*package, request.publisherPem); !added) {
      return added.error();
    }
  }
  if (auto written = writePackage(*package, request.out); !written) return written.error();
  return packed;
}

}  // namespace plugseal
