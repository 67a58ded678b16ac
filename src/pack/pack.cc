#include "pack/pack.h"

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "crxcore/crx_format.h"
#include "crxcore/openssl_util.h"
#include "crxcore/pem.h"
#include "crxcore/private_key.h"
#include "crxverify/crxverify.h"
#include "pack/collect.h"
#include "pack/crx3.h"
#include "pack/keys.h"
#include "pack/manifest.h"
#include "pack/package_file.h"
#include "pack/previous_release.h"
#include "pack/source_total.h"
#include "pack/store_zip.h"
#include "pack/update_manifest.h"
#include "platform/deferred_free.h"
#include "platform/file_io.h"
#include "zip/archive_sink.h"
#include "zip/writer.h"

namespace plugseal::pack {

using platform::DeferredFree;
using platform::FileAccess;
using platform::FileIdentity;
using platform::identityOf;
using platform::OutputFile;
using platform::OutputName;
using platform::outputNameOf;
using platform::readFile;
using platform::standardInputIdentity;
using platform::StandardOutput;
using platform::standardOutput;
using platform::writeFile;
using platform::writeFiles;
using zip::ArchiveSink;
using zip::TwinSink;
using zip::ZipBuilder;
using zip::ZipOptions;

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
  Result<Bytes> keyFile = readDeveloperKeyFile(path);
  if (!keyFile) return keyFile.error();
  const crxcore::ClearOnExit clearKeyFile(*keyFile);
  Result<DeveloperKey> key = parseECPriv(*keyFile);
  if (!key) return key.error().withContext("解析私钥");
  // Standard input read from a file is that file: it is neither packed nor
  // overwritten, as a key file named by its path.
  return DeveloperKeyFile{std::move(*key),
                          keyFromStandardInput(path) ? standardInputIdentity() : identityOf(path)};
}

Failure refusal(const Output& output, std::string_view what, std::string_view path) {
  return Failure(std::string(output.option) + " " + *output.path + " " + std::string(what) +
                 std::string(path) + "，拒绝覆盖");
}

// Fails when an output would overwrite a key file or another output, or
// would be standard output, where the summary goes.
Result<void> refuseOutputOverKeys(const PackRequest& request, const KnownFiles& files) {
  const std::optional<StandardOutput> stdoutFile = standardOutput();
  for (size_t i = 0; i < files.outputs.size(); ++i) {
    const Output& output = files.outputs[i];
    if (output.name.file && output.name.file == files.key) {
      return refusal(output, "指向开发者私钥 ", keySourceName(request.key));
    }
    if (output.name.file && output.name.file == files.publisherPem) {
      return refusal(output, "指向平台私钥 ", request.publisherPem);
    }
    if (stdoutFile && output.name.file == stdoutFile->identity) {
      return Failure(std::string(output.option) + " " + *output.path +
                     (stdoutFile->regularFile ? " 与标准输出是同一个文件，拒绝覆盖"
                                              : " 与标准输出是同一个管道，拒绝写入"));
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

// The package and the zip that this run replaces let go of their cached
// pages before the archive is made. The archive then goes into memory just
// freed, which costs the system less to hand out than memory long unused
// (on a virtual machine, several times less), and the replace has less to
// free.
void releaseReplacedFiles(const PackRequest& request) {
  platform::releaseCachedPages(request.out);
  if (!request.zipOut.empty()) platform::releaseCachedPages(request.zipOut);
}

// Where the archive goes while it is made, as the package file has it.
// Each byte is hashed into the signing input on its way.
ArchiveSink archiveSinkFor(const PackageFile& package, ByteView publicKeyDer) {
  return ArchiveSink(package.sinkOptions(),
                     crxcore::signingInputHash(signedHeaderDataOf(publicKeyDer)));
}

// Collects the source files into the archive, and into the store zip's
// twin of it when there is one. Files are compressed on other cores while
// the walk goes on; the top-level manifest.json gets the key text on its
// way in (and the twin's goes in without it). Neither key file is
// collected, and a source file that is also an output fails the run.
Result<Collected> collectAndArchive(const PackRequest& request, const KnownFiles& files,
                                    std::string_view keyText, ArchiveSink& sink, bool keepRelease,
                                    TwinSink* storeZip) {
  WalkOptions walkOptions;
  for (const auto& keyFile : {files.key, files.publisherPem}) {
    if (keyFile) walkOptions.skipped.push_back(*keyFile);
  }
  walkOptions.exclusions = request.exclusions;
  std::vector<std::optional<FileIdentity>> outputs;
  for (const Output& output : files.outputs) outputs.push_back(output.name.file);
  const SourceTotal total(request.dir, walkOptions, request.progress);
  ZipBuilder zip(sink, ZipOptions{.threads = 0, .progress = request.progress, .twin = storeZip});
  auto seen = collectFiles({request.dir, walkOptions, std::move(outputs), keyText,
                            request.setVersion, keepRelease, storeZip != nullptr},
                           zip);
  if (!seen) return seen.error();
  if (!seen->hasManifest) return Failure(request.dir + " 下没有 manifest.json");
  if (!request.setVersion.empty() && !seen->manifestIsObject) {
    const std::string why = seen->manifestNotJson
                                ? " 不能按 JSON 读取（" + *seen->manifestNotJson + "）"
                                : " 不是 JSON 对象";
    return Failure(seen->manifestPath + why + "，无法按 -set-version 写入 \"version\"");
  }
  if (const auto& clash = seen->outputInSource) {
    return refusal(files.outputs[clash->output], "指向要打包的源文件 ", clash->path);
  }
  if (auto finished = zip.finish(); !finished) return finished.error();
  return seen;
}

// The release this one follows, when -previous names it, verified; a
// release of another plug-in (another developer key) is refused.
Result<std::optional<PreviousRelease>> previousRelease(const PackRequest& request,
                                                       std::string_view extensionID) {
  if (request.previous.empty()) return std::optional<PreviousRelease>();
  Result<PreviousRelease> previous = readPreviousRelease(request.previous);
  if (!previous) return previous.error();
  if (previous->extensionID != extensionID) {
    return Failure("-previous " + request.previous + " 的扩展 ID 是 " + previous->extensionID +
                   "，-key " + request.key + " 的是 " + std::string(extensionID) +
                   "，不是同一个插件");
  }
  return std::optional(std::move(*previous));
}

// What the update changes for users of the previous release, after the
// walk's warnings. Nothing when the manifest is not an object: the walk
// warned about that.
void checkUpdate(const PackRequest& request, const PreviousRelease& previous, const Collected& seen,
                 PackedPlugin& packed) {
  packed.previousVersion = previous.manifest.version;
  if (!seen.release) return;
  for (PackWarning& warning : updateWarnings(previous.manifest, *seen.release, request.previous)) {
    packed.warnings.push_back(std::move(warning));
  }
}

// The update manifest, when one is asked for; "" otherwise.
Result<std::string> updateManifest(const PackRequest& request, const Collected& seen,
                                   std::string_view extensionID) {
  if (request.updateXml.empty()) return std::string();
  const Result<std::string> version =
      announcedVersion(seen.manifestPath, seen.manifestNotJson, seen.manifestVersion);
  if (!version) return version.error();
  return updateManifestXml(extensionID, request.codebase, *version);
}

// Replaces the package's head by one that also carries the publisher proof,
// signing again a few times where that gets the head `wantedSize` bytes.
Result<void> addPublisherProof(Bytes& head, const ArchiveSink& archive,
                               const crxcore::Sha256Digest& signingInput,
                               const std::string& publisherPem, std::optional<size_t> wantedSize) {
  Result<Bytes> pem = readFile(publisherPem, crxcore::kMaxKeyFileBytes);
  if (!pem) return pem.error().withContext("读 publisher pem");
  const crxcore::ClearOnExit clearPem(*pem);
  const Result<crxverify::Signer> signer = crxverify::NewSigner(*pem);
  if (!signer) return signer.error().withContext("解析 publisher pem");
  Result<Bytes> newHead = signForSize(
      [&] { return signer->AppendPublisherProofToHead(head, archive.size(), signingInput); },
      wantedSize);
  if (!newHead) return newHead.error().withContext("追加 publisher proof");
  head = std::move(*newHead);
  return {};
}

// The package's head: the developer's proof, and the publisher's when
// asked for, each signed until it has the size the package file wants, if
// a few tries allow.
Result<Bytes> packageHead(const PackRequest& request, const PackedPlugin& packed,
                          const DeveloperKey& key, const PackageFile& package,
                          ArchiveSink& archive) {
  const crxcore::Sha256Digest signingInput = archive.digest();
  const std::optional<HeadSizes> wanted = package.wantedHeadSizes(archive);
  std::optional<size_t> developerSize;
  if (wanted) developerSize = wanted->developer;
  Result<Bytes> head = signedHead(signingInput, packed.publicKeyDer, key, developerSize);
  if (!head || request.publisherPem.empty()) return head;
  std::optional<size_t> packageSize;
  if (wanted) packageSize = wanted->package;
  if (auto added =
          addPublisherProof(*head, archive, signingInput, request.publisherPem, packageSize);
      !added) {
    return added.error();
  }
  return head;
}

// The package and the store zip when asked for, both or neither; then the
// update manifest when asked for, so that it never announces a package that
// is not there yet. A failure to write it leaves the other two in place.
// The files that the package and the zip replace are freed while the update
// manifest is written.
Result<void> writeOutputs(const PackRequest& request, const PackageFile& package, const Bytes& head,
                          const ArchiveSink& archive, const std::optional<TwinSink>& storeZip,
                          std::string_view updateXml) {
  std::vector<OutputFile> files = {package.output(head, archive)};
  if (storeZip) files.push_back(storeZip->output(request.zipOut, archive));
  DeferredFree replaced;
  if (auto written = writeFiles(files, replaced); !written) return written;
  if (request.updateXml.empty()) return {};
  const ByteView xml = crxcore::asBytes(updateXml);
  return writeFile(request.updateXml, {&xml, 1}, FileAccess::kAnyoneReads);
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
  const Result<std::optional<PreviousRelease>> previous =
      previousRelease(request, packed.extensionID);
  if (!previous) return previous.error();
  const PackageFile package(request.out,
                            usualHeadSizes(packed.publicKeyDer, !request.publisherPem.empty()));
  releaseReplacedFiles(request);
  ArchiveSink archive = archiveSinkFor(package, packed.publicKeyDer);
  std::optional<TwinSink> storeZip;
  if (!request.zipOut.empty()) storeZip = storeZipTwin(request.zipOut);
  Result<Collected> seen =
      collectAndArchive(request, files, packed.keyText, archive, previous->has_value(),
                        storeZip ? &*storeZip : nullptr);
  if (!seen) return seen.error();
  packed.warnings = std::move(seen->warnings);
  if (*previous) checkUpdate(request, **previous, *seen, packed);
  if (request.strict && !packed.warnings.empty()) {
    packed.withheld = true;
    return packed;
  }
  const Result<std::string> updateXml = updateManifest(request, *seen, packed.extensionID);
  if (!updateXml) return updateXml.error();
  const Result<Bytes> head = packageHead(request, packed, developer->key, package, archive);
  if (!head) return head.error();
  if (auto written = writeOutputs(request, package, *head, archive, storeZip, *updateXml);
      !written) {
    return written.error();
  }
  return packed;
}

}  // namespace plugseal::pack
