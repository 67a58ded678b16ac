#include "pack/pack.h"

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "crxcore/crx_format.h"
#include "crxcore/openssl_util.h"
#include "crxcore/pem.h"
#include "crxverify/crxverify.h"
#include "pack/archive_sink.h"
#include "pack/collect.h"
#include "pack/crx3.h"
#include "pack/file_io.h"
#include "pack/keys.h"
#include "pack/manifest.h"
#include "pack/update_manifest.h"
#include "pack/zip.h"

namespace plugseal {
namespace {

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

// Where the archive goes while it is made: memory, and past a limit a file
// without a name beside the package (or in the system's temporary folder,
// where the package goes to a pipe or the folder takes no new file). Each byte is hashed into the
// signing input on its way.
ArchiveSink archiveSinkFor(const std::string& out, ByteView signedHeaderData) {
  SinkOptions options;
  options.outputPath = out;
  if (auto dir = outputDirectoryOf(out)) options.spillDirs.push_back(std::move(*dir));
  options.spillDirs.push_back(temporaryDirectory());
  return ArchiveSink(std::move(options), crxcore::signingInputHash(signedHeaderData));
}

// Collects the source files into the archive. Files are compressed on
// other cores while the walk goes on; the top-level manifest.json gets the
// key text on its way in. Neither key file is collected, and a source file
// that is also an output fails the run.
Result<Collected> collectAndArchive(const PackRequest& request, const KnownFiles& files,
                                    std::string_view keyText, ArchiveSink& sink) {
  WalkOptions walkOptions;
  for (const auto& keyFile : {files.key, files.publisherPem}) {
    if (keyFile) walkOptions.skipped.push_back(*keyFile);
  }
  std::vector<std::optional<FileIdentity>> outputs;
  for (const Output& output : files.outputs) outputs.push_back(output.name.file);
  ZipBuilder zip(sink, ZipOptions{.threads = 0});
  auto seen = collectFiles({request.dir, walkOptions, std::move(outputs), keyText}, zip);
  if (!seen) return seen.error();
  if (!seen->hasManifest) return Failure(request.dir + " 下没有 manifest.json");
  if (const auto& clash = seen->outputInSource) {
    return refusal(files.outputs[clash->output], "指向要打包的源文件 ", clash->path);
  }
  if (auto finished = zip.finish(); !finished) return finished.error();
  return seen;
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
Result<void> addPublisherProof(Bytes& head, const ArchiveSink& archive,
                               const std::string& publisherPem) {
  Result<Bytes> pem = readFile(publisherPem);
  if (!pem) return pem.error().withContext("读 publisher pem");
  const crxcore::ClearOnExit clearPem(*pem);
  const Result<crxverify::Signer> signer = crxverify::NewSigner(*pem);
  if (!signer) return signer.error().withContext("解析 publisher pem");
  Result<Bytes> newHead = signer->AppendPublisherProofToHead(
      head, archive.size(),
      [&](const std::function<void(ByteView)>& take) { return archive.read(take); });
  if (!newHead) return newHead.error().withContext("追加 publisher proof");
  head = std::move(*newHead);
  return {};
}

// The package, and the zip and update manifest when asked for, all or none.
Result<void> writeOutputs(const PackRequest& request, const Bytes& head, const ArchiveSink& archive,
                          std::string_view updateXml) {
  const std::span<const ByteView> pieces = archive.pieces();
  std::vector<OutputFile> files = {{request.out, {head}, archive.file(), 0644}};
  files.front().parts.insert(files.front().parts.end(), pieces.begin(), pieces.end());
  if (!request.zipOut.empty()) {
    files.push_back({request.zipOut, {pieces.begin(), pieces.end()}, archive.file()});
  }
  if (!request.updateXml.empty()) {
    files.push_back({request.updateXml, {crxcore::asBytes(updateXml)}});
  }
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
  ArchiveSink archive = archiveSinkFor(request.out, signedHeaderDataOf(packed.publicKeyDer));
  Result<Collected> seen = collectAndArchive(request, files, packed.keyText, archive);
  if (!seen) return seen.error();
  packed.warnings = std::move(seen->warnings);
  const Result<std::string> updateXml = updateManifest(request, *seen, packed.extensionID);
  if (!updateXml) return updateXml.error();
  Result<Bytes> head = signedHead(archive.digest(), packed.publicKeyDer, developer->key);
  if (!head) return head.error();
  if (!request.publisherPem.empty()) {
    if (auto added = addPublisherProof(*head, archive, request.publisherPem); !added) {
      return added.error();
    }
  }
  if (auto written = writeOutputs(request, *head, archive, *updateXml); !written) {
    return written.error();
  }
  return packed;
}

}  // namespace plugseal
