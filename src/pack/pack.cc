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
#include "pack/zip.h"

namespace plugseal {
namespace {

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

// Where the archive goes while it is made: memory, and past a limit a file
// without a name beside the package (or in /tmp, where the package goes
// to a pipe or the folder takes no new file). Each byte is hashed into the
// signing input on its way.
ArchiveSink archiveSinkFor(const std::string& out, ByteView signedHeaderData) {
  SinkOptions options;
  options.outputPath = out;
  if (auto dir = outputDirectoryOf(out)) options.spillDirs.push_back(std::move(*dir));
  options.spillDirs.emplace_back("/tmp");
  return ArchiveSink(std::move(options), crxcore::signingInputHash(signedHeaderData));
}

// Collects the source files into the archive. Files are compressed on
// other cores while the walk goes on; the top-level manifest.json gets the
// key text on its way in. Neither key file is collected, and a source file
// that is also the output fails the run.
Result<std::vector<PackWarning>> collectAndArchive(const PackRequest& request,
                                                   const KnownFiles& files,
                                                   std::string_view keyText, ArchiveSink& sink) {
  WalkOptions walkOptions;
  for (const auto& keyFile : {files.key, files.publisherPem}) {
    if (keyFile) walkOptions.skipped.push_back(*keyFile);
  }
  ZipBuilder zip(sink, ZipOptions{.threads = 0});
  auto seen = collectFiles({request.dir, walkOptions, files.out, keyText}, zip);
  if (!seen) return seen.error();
  if (!seen->hasManifest) return Failure(request.dir + " 下没有 manifest.json");
  if (seen->outputInSource) {
    return Failure("-out " + request.out + " 指向要打包的源文件 " + *seen->outputInSource +
                   "，拒绝覆盖");
  }
  if (auto finished = zip.finish(); !finished) return finished.error();
  return std::move(seen->warnings);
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

Result<void> writePackage(const Bytes& head, const ArchiveSink& archive, const std::string& out) {
  std::vector<ByteView> parts = {head};
  parts.insert(parts.end(), archive.pieces().begin(), archive.pieces().end());
  return writeFile(out, parts, archive.file(), 0644);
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
  ArchiveSink archive = archiveSinkFor(request.out, signedHeaderDataOf(packed.publicKeyDer));
  auto warnings = collectAndArchive(request, files, packed.keyText, archive);
  if (!warnings) return warnings.error();
  packed.warnings = std::move(*warnings);
  Result<Bytes> head = signedHead(archive.digest(), packed.publicKeyDer, developer->key);
  if (!head) return head.error();
  if (!request.publisherPem.empty()) {
    if (auto added = addPublisherProof(*head, archive, request.publisherPem); !added) {
      return added.error();
    }
  }
  if (auto written = writePackage(*head, archive, request.out); !written) return written.error();
  return packed;
}

}  // namespace plugseal
