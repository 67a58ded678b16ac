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
#include "pack/update_manifest.h"
#include "pack/zip.h"

namespace plugseal {
namespace {

constexpr std::string_view kManifestName = "manifest.json";

// One file the run writes, and which file that is, also before it exists.
struct Output {
  std::string_view option;  // "-out", "-zip-out", "-update-xml"
  const std::string* path;
  OutputName name;
};

// The files a pack run reads by name, and those it writes, by identity, so
// that neither key is packed and no input or other output is overwritten.
struct KnownFiles {
  std::optional<FileIdentity> key;
  std::optional<FileIdentity> publisherPem;
  std::vector<Output> outputs;
};

KnownFiles knownFiles(const PackRequest& request, const std::optional<FileIdentity>& key) {
  KnownFiles files{key, std::nullopt, {}};
  if (!request.publisherPem.empty()) files.publisherPem = identityOf(request.publisherPem);
  const std::pair<std::string_view, const std::string*> outputs[] = {
      {"-out", &request.out}, {"-zip-out", &request.zipOut}, {"-update-xml", &request.updateXml}};
  for (const auto& [option, path] : outputs) {
    if (!path->empty()) files.outputs.push_back({option, path, outputNameOf(*path)});
  }
  return files;
}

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

Failure refusal(const Output& output, std::string_view what, std::string_view path) {
  return Failure(std::string(output.option) + " " + *output.path + " " + std::string(what) +
                 std::string(path) + "，拒绝覆盖");
}

// Fails when an output would overwrite a key file or another output.
Result<void> refuseOutputOverKeys(const PackRequest& request, const KnownFiles& files) {
  for (size_t i = 0; i < files.outputs.size(); ++i) {
    const Output& output = files.outputs[i];
    if (output.name.file && output.name.file == files.key) {
      return refusal(output, "指向开发者私钥 ", request.key);
    }
    if (output.name.file && output.name.file == files.publisherPem) {
      return refusal(output, "指向平台私钥 ", request.publisherPem);
    }
    for (size_t j = 0; j < i; ++j) {
      const Output& other = files.outputs[j];
      if (output.name == other.name) {
        return refusal(output, "与 " + std::string(other.option) + " ",
                       *other.path + " 是同一个文件");
      }
    }
  }
  return {};
}

// What the walk saw beyond the files it handed to the archive.
struct Collected {
  bool hasManifest = false;
  std::string manifestPath;
  std::optional<std::string> manifestVersion;
  std::optional<Failure> outputInSource;  // an output that names a source file
  std::vector<PackWarning> warnings;
};

// Looks at one collected file before it goes to the archive: the output it
// would clash with, a private key inside it, and the manifest, which gets
// the key text.
void lookAt(SourceFile& file, const KnownFiles& files, std::string_view keyText, Collected& seen) {
  for (const Output& output : files.outputs) {
    if (!seen.outputInSource && output.name.file == file.identity) {
      seen.outputInSource = refusal(output, "指向要打包的源文件 ", file.path);
    }
  }
  if (crxcore::holdsPrivateKeyPem(crxcore::asText(file.contents))) {
    seen.warnings.push_back({PackWarning::Kind::kPrivateKeyInFile, file.path});
  }
  if (std::string_view(file.key) != kManifestName) return;
  seen.hasManifest = true;
  seen.manifestPath = file.path;
  seen.manifestVersion = manifestVersion(crxcore::asText(file.contents));
  if (auto rewritten = manifestWithKey(crxcore::asText(file.contents), keyText)) {
    file.contents.assign(rewritten->begin(), rewritten->end());
  } else {
    seen.warnings.push_back({PackWarning::Kind::kManifestNotObject, file.path});
  }
}

// Collects the source files and builds their archive. Files are compressed
// on other cores while the walk goes on; the top-level manifest.json gets
// the key text on its way in. Neither key file is collected, and a source
// file that is also an output fails the run.
Result<ZipArchive> collectAndArchive(const PackRequest& request, const KnownFiles& files,
                                     std::string_view keyText, Collected& seen) {
  WalkOptions walkOptions;
  for (const auto& keyFile : {files.key, files.publisherPem}) {
    if (keyFile) walkOptions.skipped.push_back(*keyFile);
  }
  ZipBuilder zip(ZipOptions{.threads = 0});
  const auto walked = walkDirFiles(request.dir, walkOptions, [&](SourceFile file) {
    lookAt(file, files, keyText, seen);
    zip.add(std::move(file.key), std::move(file.contents));
  });
  if (!walked) return walked.error();
  if (!seen.hasManifest) return Failure(request.dir + " 下没有 manifest.json");
  if (seen.outputInSource) return *seen.outputInSource;
  return zip.finish();
}

// The update manifest, when one is asked for; "" otherwise.
Result<std::string> updateManifest(const PackRequest& request, const Collected& seen,
                                   std::string_view extensionID) {
  if (request.updateXml.empty()) return std::string();
  if (!seen.manifestVersion) {
    return Failure(seen.manifestPath + " 里没有字符串 \"version\"，无法写出更新清单");
  }
  return updateManifestXml(extensionID, request.codebase, *seen.manifestVersion);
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

// The package, and the zip and update manifest when asked for, all or none.
Result<void> writeOutputs(const PackRequest& request, const CrxPackage& package,
                          std::string_view updateXml) {
  const std::span<const ByteView> archive = package.archive.pieces();
  std::vector<OutputFile> files = {{request.out, {package.head}, 0644}};
  files.front().parts.insert(files.front().parts.end(), archive.begin(), archive.end());
  if (!request.zipOut.empty()) files.push_back({request.zipOut, {archive.begin(), archive.end()}});
  if (!request.updateXml.empty())
    files.push_back({request.updateXml, {crxcore::asBytes(updateXml)}});
  return writeFiles(files);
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

  const KnownFiles files = knownFiles(request, developer->identity);
  if (auto refused = refuseOutputOverKeys(request, files); !refused) return refused.error();
  Collected seen;
  Result<ZipArchive> archive = collectAndArchive(request, files, packed.keyText, seen);
  if (!archive) return archive.error();
  packed.warnings = std::move(seen.warnings);
  const Result<std::string> updateXml = updateManifest(request, seen, packed.extensionID);
  if (!updateXml) return updateXml.error();
  Result<CrxPackage> package = signCRX3(std::move(*archive), packed.publicKeyDer, developer->key);
  if (!package) return package.error();
  if (!request.publisherPem.empty()) {
    if (auto added = addPublisherProof(*package, request.publisherPem); !added) {
      return added.error();
    }
  }
  if (auto written = writeOutputs(request, *package, *updateXml); !written) return written.error();
  return packed;
}

}  // namespace plugseal
