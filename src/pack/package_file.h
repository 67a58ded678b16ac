#ifndef PACK_PACKAGE_FILE_H_
#define PACK_PACKAGE_FILE_H_

#include <cstddef>
#include <optional>
#include <string>

#include "crxcore/result.h"
#include "platform/file_io.h"
#include "zip/archive_sink.h"

namespace plugseal::pack {

// An ECDSA signature in DER form takes 70 to 72 bytes, mostly 71, as the
// two numbers in it happen to need a leading zero byte or not.
inline constexpr size_t kUsualSignatureSize = 71;

// The size of a P-256 public key in DER form, as a publisher key has it.
inline constexpr size_t kP256PublicKeyDerSize = 91;

// The sizes of a package's head: the developer's (the preamble, the
// developer's proof and the signed header data), and the whole head, with
// the publisher's proof when there is one.
struct HeadSizes {
  size_t developer = 0;
  size_t package = 0;
  friend bool operator==(const HeadSizes&, const HeadSizes&) = default;
};

// The sizes of the head of a package whose developer key is
// `publicKeyDer`, with a publisher proof or not, when every signature
// takes kUsualSignatureSize bytes.
HeadSizes usualHeadSizes(ByteView publicKeyDer, bool withPublisherProof);

// The package file: the head, then the archive. Where the package replaces
// a file through a rename and a file without a name can be named later,
// the archive is written straight into such a file beside the target,
// behind room for a head of the usual size, and that file becomes the
// package with no copy, when the head is exactly as large as the room
// left: the signing is repeated a few times for signatures of the usual
// size. A head of another size is written with a copy of the archive, as
// is every package whose archive was made elsewhere (in memory, for a
// pipe, or in the system's temporary folder).
class PackageFile {
 public:
  PackageFile(std::string path, HeadSizes usual) : path_(std::move(path)), usual_(usual) {}

  // Where the archive goes while it is made: into a file without a name
  // beside the package, behind room for the head, where that file can
  // become the package; else in memory, and past a limit in a file without
  // a name in the package's folder or the system's temporary folder.
  zip::SinkOptions sinkOptions() const;

  // The sizes to sign for, now that the archive is made: the developer's
  // usual one, and the room left in front of the archive for the whole
  // head; nullopt where no room was left, and any size does.
  std::optional<HeadSizes> wantedHeadSizes(const zip::ArchiveSink& archive) const;

  // What writeFiles writes for the package: `head`, then the archive. The
  // file that holds the archive becomes the package where `head` fills the
  // room left in front of it exactly (OutputFile::tailInPlace).
  platform::OutputFile output(ByteView head, const zip::ArchiveSink& archive) const;

 private:
  std::string path_;
  HeadSizes usual_;
};

}  // namespace plugseal::pack

#endif  // PACK_PACKAGE_FILE_H_
