#ifndef CRXVERIFY_PACKAGE_CHECK_H_
#define CRXVERIFY_PACKAGE_CHECK_H_

// Verifying a package from a source in two steps, so that a caller can see
// its header before the archive is read: the command's -src compares the
// archive with a tree and needs the developer's key for manifest.json, and
// -extract unpacks the entries as they are checked.

#include <optional>
#include <vector>

#include "crxcore/result.h"
#include "crxverify/archive_visitor.h"
#include "crxverify/crxverify.h"
#include "crxverify/package_source.h"

namespace crxverify {

class PackageCheck {
 public:
  // Reads the preamble and the header of the package in `source`, which
  // outlives the check. Fails only when the source cannot be read.
  static Result<PackageCheck> open(PackageSource& source);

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
  // contents as they are inflated. Fails only when the source cannot be read.
  Result<Outcome> finish(const VerifyOptions& options, EntryVisitor* visitor = nullptr);

 private:
  PackageCheck(PackageSource& source) : source_(&source) {}

  PackageSource* source_;
  std::vector<uint8_t> headerBytes_;  // the header's views point here
  std::optional<Header> header_;
  std::optional<Failure> badHeader_;  // of the bad-header kind
  uint64_t archiveAt_ = 0;
};

}  // namespace crxverify

#endif  // CRXVERIFY_PACKAGE_CHECK_H_
