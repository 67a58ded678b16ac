#ifndef CRXVERIFY_PACKAGE_CHECK_H_
#define CRXVERIFY_PACKAGE_CHECK_H_

// Verifying a package from a source in two steps, so that a caller can see
// its header before the archive is read: the command's -src compares the
// archive with a tree and needs the developer's key for manifest.json, and
// -extract unpacks the entries as they are checked.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "crxcore/result.h"
#include "crxverify/archive_visitor.h"
#include "crxverify/crxverify.h"
#include "crxverify/package_source.h"
#include "crxverify/package_stream.h"

namespace crxverify {

class PackageCheck {
 public:
  // Reads the preamble and the header of the package in `source`, which
  // outlives the check. Fails only when the source cannot be read.
  static Result<PackageCheck> open(PackageSource& source);

  // The same for a package file, which outlives the check. One that is no
  // regular file is read once: its header now, as far as it is needed to
  // judge it; the rest when the check is finished.
  static Result<PackageCheck> open(PackageFile& file);

  // The parsed header; null when the preamble or the header is bad.
  const Header* header() const { return header_ ? &*header_ : nullptr; }

  struct Outcome {
    VerifyReport report;
    bool archiveChecked = false;             // the archive was read against the rules
    std::optional<Failure> archiveFailure;   // the rule it broke, if it did
    std::optional<Failure> consumerFailure;  // the visitor's first failure
  };

  // Reads the rest once and verifies the package as VerifyPackage does.
  // With options.CheckArchive, `visitor` (when set) sees each entry's
  // contents as they are inflated; a package read from a stream is then
  // copied to a temporary file first, as long as it is within
  // kMaxStreamCopyBytes. Fails only when the package cannot be read (or so
  // copied).
  Result<Outcome> finish(const VerifyOptions& options, EntryVisitor* visitor = nullptr);

 private:
  PackageCheck(PackageSource* source, PackageStream* stream) : source_(source), stream_(stream) {}

  static Result<PackageCheck> open(PackageStream& stream);
  // Takes the header's length as the preamble gives it for a package of
  // `size` bytes, or why the header is bad.
  bool acceptHeaderLength(crxcore::ByteView preamble, uint64_t size, uint32_t& length);
  // Reads the header, which ends where the archive begins.
  void parseHeader(crxcore::ByteView header, uint64_t archiveAt);
  // Feeds the archive to `hash` without checking it.
  Result<void> hashArchive(crxcore::Sha256& hash,
                           const std::function<void(uint64_t, uint64_t)>& progress);

  PackageSource* source_;                // null while a stream is read
  PackageStream* stream_;                // null for a source
  std::unique_ptr<PackageSource> copy_;  // the stream in a temporary file, for an archive check
  // The header's views point here; for a stream, all that was read of it.
  std::vector<uint8_t> headerBytes_;
  std::optional<Header> header_;
  std::optional<Failure> badHeader_;  // of the bad-header kind
  uint64_t archiveAt_ = 0;
};

}  // namespace crxverify

#endif  // CRXVERIFY_PACKAGE_CHECK_H_
