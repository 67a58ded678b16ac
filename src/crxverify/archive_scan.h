#ifndef CRXVERIFY_ARCHIVE_SCAN_H_
#define CRXVERIFY_ARCHIVE_SCAN_H_

// The archive check: one pass over the archive that reads each byte once,
// feeds it to the signing-input hash in order, checks that the archive is
// exactly what a well-formed writer produces, and inflates every entry
// once, on worker threads, with bounded memory whatever the archive.

#include <cstdint>
#include <optional>

#include "crxcore/result.h"
#include "crxcore/sha256.h"
#include "crxverify/archive_visitor.h"
#include "crxverify/byte_stream.h"
#include "crxverify/package_source.h"

namespace crxverify {

struct ScanOptions {
  unsigned threads = 0;                // workers; 0: one per core
  EntryVisitor* visitor = nullptr;     // sees each entry's contents, when set
  ByteStream::Progress progress = {};  // told how far the reading went, when set
};

struct ScanOutcome {
  // The first rule the archive breaks, of the bad-format kind; the same
  // whatever the number of threads.
  std::optional<Failure> broken;
  // The first failure of a consumer, in archive order.
  std::optional<Failure> consumerFailure;
};

// Scans the archive [begin, end) of `source`, feeding all of it to `hash`
// even when it breaks a rule. The rules: entries lie end to end from the
// archive's first byte, each its local header, data and (when its flags
// say so) data descriptor with its signature; the central directory follows
// the last entry and the end records follow it; each central header names
// the local header that stands at its own offset, in the same order, with
// the same name, flags and method, and the sizes and CRC-32 that its data
// descriptor repeats and its data inflates to; checkDirectory's rules; no
// byte before, between or after is left over. A central directory larger
// than 24 MiB is refused. Failures: reading the source.
Result<ScanOutcome> scanArchive(PackageSource& source, uint64_t begin, uint64_t end,
                                crxcore::Sha256& hash, const ScanOptions& options);

}  // namespace crxverify

#endif  // CRXVERIFY_ARCHIVE_SCAN_H_
