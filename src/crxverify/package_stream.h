#ifndef CRXVERIFY_PACKAGE_STREAM_H_
#define CRXVERIFY_PACKAGE_STREAM_H_

// A package that can be read only once, front to back, and whose size is
// known only at its end: a pipe, a device. The header is read from it as
// from a file, so that a bad one fails at once; the signatures' digest is
// then taken of the rest as it comes, and only a check of the archive,
// which reads its end first, needs the package in a temporary file.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "crxcore/bytes.h"
#include "crxcore/result.h"
#include "crxcore/sha256.h"
#include "crxverify/package_source.h"

namespace crxverify {

class PackageStream {
 public:
  // Reads the open descriptor `fd`, closed when the stream goes; `path`
  // names it in messages.
  PackageStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  PackageStream(const PackageStream&) = delete;
  PackageStream& operator=(const PackageStream&) = delete;
  ~PackageStream();

  const std::string& path() const { return path_; }

  // Fills `out` from the stream: fewer bytes only at its end. Failures:
  // "read PATH: reason".
  Result<size_t> read(std::span<uint8_t> out);

  // Reads and drops up to `n` bytes; how many there were.
  Result<uint64_t> skip(uint64_t n);

 private:
  int fd_;
  std::string path_;
};

// The size given for progress while a stream's size is not known.
inline constexpr uint64_t kUnknownSize = UINT64_MAX;

// What is read of a package stream before its archive: enough to judge the
// preamble as for a file of the stream's size, and then the header.
struct StreamHead {
  // From the package's first byte on: the preamble (fewer bytes when the
  // stream is shorter); when it holds, the header, if it is at most
  // `maxHeaderBytes`, and the archive's first byte.
  std::vector<uint8_t> bytes;
  // The bytes the stream was seen to hold: its size where it ended before
  // the archive, else at least one more than the preamble and its header.
  uint64_t sizeSeen = 0;
};

// Reads the head of a package. A preamble that is bad whatever follows it
// (no "Cr24", another version, a header length of 0) is read alone; a
// header longer than `maxHeaderBytes` is passed over, not kept. Failures:
// the stream's.
Result<StreamHead> readStreamHead(PackageStream& stream, uint64_t maxHeaderBytes);

// Feeds `read`, the first bytes of the archive that were read already, and
// the rest of `stream` to `hash`, and tells `progress` (when set) after
// each read how far the package was read, `before` bytes coming before
// `read`, with kUnknownSize as its size. Failures: the stream's.
Result<void> hashRest(PackageStream& stream, crxcore::ByteView read, uint64_t before,
                      crxcore::Sha256& hash,
                      const std::function<void(uint64_t, uint64_t)>& progress);

// The most of a stream that is copied so that its archive can be checked:
// 2 GiB, the largest package that stores take.
inline constexpr uint64_t kMaxStreamCopyBytes = uint64_t{2} << 30;

// `head`, the first bytes of the package that were read from `stream`
// already, and the rest of it in a temporary file in `folder` that has no
// name, for reading by position. Failures: "open 临时文件: reason",
// "write 临时文件: reason", the stream's, and when the package holds more
// than `bound` bytes, before more than that is written:
// "read PATH: 包不是普通文件，超过 2 GiB 时无法检查归档，请先把它存成文件再验证"
// (the bound in GiB, MiB or 字节).
Result<std::unique_ptr<PackageSource>> copyToTemporary(PackageStream& stream,
                                                       crxcore::ByteView head, uint64_t bound,
                                                       const std::string& folder);

}  // namespace crxverify

#endif  // CRXVERIFY_PACKAGE_STREAM_H_
