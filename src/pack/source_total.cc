/*
 * Adds up file sizes in a walk of its own, on a thread that gives the progress object one total at
 * the end.
 */
#include "pack/source_total.h"

namespace plugseal::pack {

std::optional<uint64_t> sourceBytes(const std::string& dir, const WalkOptions& options,
                                    std::stop_token stop) {
  uint64_t total = 0;
  const auto counted = walkDirFiles(dir, options, [&](const SourceFile& file) -> Result<void> {
    // A failure is the one way to end a walk early; nobody reads it.
    if (stop.stop_requested()) return Failure("stopped");
    total += file.size;
    return {};
  });
  // A folder with nothing to collect fails the walk too, so it gives nullopt, not 0.
  if (!counted) return std::nullopt;
  return total;
}

SourceTotal::SourceTotal(const std::string& dir, const WalkOptions& options,
                         crxcore::ByteProgress* progress)
    : progress_(progress) {
  if (progress == nullptr) return;
  // Captures copies, as the thread can outlive the constructor's arguments.
  counter_ = std::jthread([dir, options, progress](std::stop_token stop) {
    if (const auto total = sourceBytes(dir, options, stop)) progress->setTotal(*total);
  });
}

SourceTotal::~SourceTotal() {
  if (progress_ == nullptr) return;
  // The jthread would stop and join by itself, but only after this body, too late for the check of
  // the total below.
  counter_.request_stop();
  counter_.join();
  if (!progress_->total()) progress_->setTotal(progress_->done());
}

}  // namespace plugseal::pack
