#ifndef CRXVERIFY_PACKAGE_SOURCE_H_
#define CRXVERIFY_PACKAGE_SOURCE_H_

// Where the verifier reads a package from: a buffer the caller holds, or a
// file that is never held whole. Both give the same bytes the same way, so
// that a package verifies alike from memory and from disk.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "crxcore/bytes.h"
#include "crxcore/result.h"

namespace crxverify {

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

// The package file at `path`, links followed. What is not a regular file
// (a pipe, say) is first copied to a temporary file without a name, so that
// it can be read by position. Failures: "open PATH: reason", "read PATH:
// reason", and for the copy "write 临时文件: reason".
Result<std::unique_ptr<PackageSource>> openPackageFile(const std::string& path);

}  // namespace crxverify

#endif  // CRXVERIFY_PACKAGE_SOURCE_H_
