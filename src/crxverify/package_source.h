#ifndef CRXVERIFY_PACKAGE_SOURCE_H_
#define CRXVERIFY_PACKAGE_SOURCE_H_

// Where the verifier reads a package from: a buffer the caller holds, or a
// file that is never held whole. Both give the same bytes the same way, so
// that a package verifies alike from memory and from disk. What is not a
// regular file (a pipe) can only be read once, front to back: it is a
// PackageStream (package_stream.h).

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "crxcore/bytes.h"
#include "crxcore/result.h"

namespace crxverify {

class PackageStream;

class PackageSource {
 public:
  virtual ~PackageSource() = default;

  // The package's size, fixed when the source was opened.
  virtual uint64_t size() const = 0;

  // Fills `out` with the bytes from `offset` on. REQUIRES: offset +
  // out.size() <= size(). Failures: "read PATH: reason", and
  // "read PATH: 文件在验证期间变短了" when the file ends early.
  virtual Result<void> read(uint64_t offset, std::span<uint8_t> out) = 0;
};

// The bytes of `package`, which the caller keeps alive while the source is used.
std::unique_ptr<PackageSource> memorySource(crxcore::ByteView package);

// The first `size` bytes of the open file `fd`, which the source closes
// when it goes; `path` names it in messages.
std::unique_ptr<PackageSource> fileSource(int fd, uint64_t size, std::string path);

// A package file as it can be read: by position when it is a regular file,
// else once, front to back.
struct PackageFile {
  PackageFile();
  PackageFile(PackageFile&&) noexcept;
  PackageFile& operator=(PackageFile&&) noexcept;
  ~PackageFile();

  std::unique_ptr<PackageSource> source;  // a regular file
  std::unique_ptr<PackageStream> stream;  // anything else; null when `source` is set
};

// The package file at `path`, links followed. Failures: "open PATH: reason".
Result<PackageFile> openPackageFile(const std::string& path);

}  // namespace crxverify

#endif  // CRXVERIFY_PACKAGE_SOURCE_H_
