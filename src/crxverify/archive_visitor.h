#ifndef CRXVERIFY_ARCHIVE_VISITOR_H_
#define CRXVERIFY_ARCHIVE_VISITOR_H_

// What a caller of the archive scan sees of each entry's contents as they
// are inflated: for comparing a package with its sources, or unpacking it.

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "crxcore/bytes.h"
#include "crxcore/result.h"

namespace crxverify {

struct EntryInfo {
  size_t index = 0;  // its place in the archive
  std::string_view name;
  uint64_t size = 0;  // its contents', as the central directory records
};

// Receives one entry's contents. Its calls come one at a time, from any
// one thread, in this order: take() for each piece, then finish().
class EntryConsumer {
 public:
  virtual ~EntryConsumer() = default;

  // The next piece of the contents. A failure (a write, say) stops the
  // entry; no more pieces come.
  virtual Result<void> take(crxcore::ByteView contents) = 0;

  // Every piece was given, and the contents have the size and CRC-32 that
  // the archive records.
  virtual Result<void> finish() = 0;
};

// A consumer that has only a failure to give, for an entry whose consumer
// could not be made.
class FailingConsumer : public EntryConsumer {
 public:
  explicit FailingConsumer(Failure failure) : failure_(std::move(failure)) {}
  Result<void> take(crxcore::ByteView) override { return failure_; }
  Result<void> finish() override { return failure_; }

 private:
  Failure failure_;
};

class EntryVisitor {
 public:
  virtual ~EntryVisitor() = default;

  // Called on the scanning thread for each entry, in archive order, before
  // its contents: the consumer of its contents, or null when they are not
  // wanted. Not called after a consumer has failed.
  virtual std::unique_ptr<EntryConsumer> consumerFor(const EntryInfo& entry) = 0;
};

}  // namespace crxverify

#endif  // CRXVERIFY_ARCHIVE_VISITOR_H_
