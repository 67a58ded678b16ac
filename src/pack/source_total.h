#ifndef PACK_SOURCE_TOTAL_H_
#define PACK_SOURCE_TOTAL_H_

// The total for a progress line: the bytes a pack will collect, counted
// beside the pack rather than before it.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "crxcore/byte_progress.h"
#include "pack/source_dir.h"

namespace plugseal::pack {

// The bytes of the files that walkDirFiles collects from `dir` with
// `options`, which it opens but does not read; nullopt when the walk fails,
// and when `stop` is requested before it ends.
std::optional<uint64_t> sourceBytes(const std::string& dir, const WalkOptions& options,
                                    std::stop_token stop = {});

// Counts sourceBytes on a thread of its own and sets them as the total of
// `progress`, so that the pack's own walk need not wait for the count.
// Does nothing when `progress` is null. Meant to live as long as the pack's
// walk: the destructor stops the count where it is and waits for the
// thread, and where no total was set, what is done by then is the total.
class SourceTotal {
 public:
  SourceTotal(const std::string& dir, const WalkOptions& options, crxcore::ByteProgress* progress);
  SourceTotal(const SourceTotal&) = delete;
  SourceTotal& operator=(const SourceTotal&) = delete;
  ~SourceTotal();

 private:
  crxcore::ByteProgress* progress_;
  std::jthread counter_;
};

}  // namespace plugseal::pack

#endif  // PACK_SOURCE_TOTAL_H_
