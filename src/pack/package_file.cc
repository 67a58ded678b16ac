/*
 * Plans how a package's archive and head share one file, so that the finished archive can become
 * the package without a copy. The expected head sizes set the room that the sink options reserve;
 * once the archive is closed, the room it really has decides which sizes to sign for, and the
 * signed head is then compared with that room.
 */
#include "pack/package_file.h"

#include "pack/crx3.h"

namespace plugseal::pack {

using platform::FileAccess;
using platform::FileRange;
using platform::hiddenFilesCanBeNamed;
using platform::outputDirectoryOf;
using platform::OutputFile;
using platform::temporaryDirectory;
using zip::ArchiveSink;
using zip::SinkOptions;

HeadSizes usualHeadSizes(ByteView publicKeyDer, bool withPublisherProof) {
  const size_t developer = headSize(publicKeyDer, kUsualSignatureSize);
  // With the test's 91-byte key and 71-byte signature, the proof adds 3 + 2 + 91 + 2 + 71 = 169
  // bytes.
  const size_t publisher =
      withPublisherProof ? publisherProofSize(kP256PublicKeyDerSize, kUsualSignatureSize) : 0;
  return {developer, developer + publisher};
}

SinkOptions PackageFile::sinkOptions() const {
  SinkOptions options;
  options.outputPath = path_;
  if (auto dir = outputDirectoryOf(path_)) {
    if (hiddenFilesCanBeNamed()) {
      options.memoryLimit = 0;
      options.headRoom = usual_.package;
      options.writeBackEarly = true;
    }
    options.spillDirs.push_back(std::move(*dir));
  }
  options.spillDirs.push_back(temporaryDirectory());
  return options;
}

std::optional<HeadSizes> PackageFile::wantedHeadSizes(const ArchiveSink& archive) const {
  // The room comes from the archive, not from usual_, since an archive held in memory has none.
  const uint64_t room = archive.file().offset;
  if (room == 0) return std::nullopt;
  return HeadSizes{usual_.developer, static_cast<size_t>(room)};
}

OutputFile PackageFile::output(ByteView head, const ArchiveSink& archive) const {
  const FileRange file = archive.file();
  // With room for 4 bytes, "HEAD" fits; "HD" would leave a gap and "LONGER HEAD" would run into
  // the archive.
  const bool fillsRoom = file.fd >= 0 && file.offset > 0 && head.size() == file.offset;
  OutputFile package{path_, {head}, file, FileAccess::kAnyoneReads, fillsRoom};
  const std::span<const ByteView> pieces = archive.pieces();
  package.parts.insert(package.parts.end(), pieces.begin(), pieces.end());
  return package;
}

}  // namespace plugseal::pack
