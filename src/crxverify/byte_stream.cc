/*
 * Serves consecutive bytes from a window, current_, which refill() moves first over pooled reads
 * and then over the tail the caller already has. take(), takeHeld() and pass() differ in how they
 * treat a request that crosses a window's end: they join the parts in joined_, copy them to a new
 * buffer, or hand them on piece by piece. Hashing happens as a window is loaded, so the digest is
 * complete only after finish().
 */
#include "crxverify/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace crxverify {

ByteStream::ByteStream(PackageSource& source, uint64_t begin, uint64_t end, crxcore::Sha256& hash,
                       crxcore::ByteView held, Progress progress, bool hashAside)
    : source_(source),
      position_(begin),
      end_(end),
      held_(held),
      heldFrom_(end - held.size()),
      progress_(std::move(progress)),
      reads_(kReadBytes, kReadsHeld),
      hasher_(hash, hashAside) {}

Result<void> ByteStream::refill() {
  chunk_.reset();  // back to the pool before waiting for one
  if (position_ >= heldFrom_) {
    current_ = held_.subspan(static_cast<size_t>(position_ - heldFrom_));
    hasher_.add(current_);
  } else {
    std::shared_ptr<uint8_t[]> chunk = reads_.acquire();
    // Stops at heldFrom_, so that the held tail is neither read nor hashed twice: 2.5 MiB before
    // it come as reads of 1, 1 and 0.5 MiB.
    const std::span<uint8_t> into(
        chunk.get(), static_cast<size_t>(std::min<uint64_t>(kReadBytes, heldFrom_ - position_)));
    if (auto read = source_.read(position_, into); !read) return read;
    current_ = into;
    hasher_.add(current_, chunk);
    chunk_ = std::move(chunk);
  }
  if (progress_) progress_(position_ + current_.size(), source_.size());
  return {};
}

// The bytes were handed to the hash as they were read: every byte read is
// given out before the stream ends (finish), so the digest is the same.
void ByteStream::consume(size_t n) {
  current_ = current_.subspan(n);
  position_ += n;
}

Result<std::optional<crxcore::ByteView>> ByteStream::takeWithinRead(size_t n) {
  if (current_.empty() && n > 0) {
    if (auto read = refill(); !read) return read.error();
  }
  // A window that is too short stays in place: with 10 bytes left in it and n = 30, the callers
  // put those 10 together with 20 from the next.
  if (current_.size() < n) return std::optional<crxcore::ByteView>();
  const crxcore::ByteView view = current_.first(n);
  consume(n);
  return std::optional(view);
}

Result<crxcore::ByteView> ByteStream::take(size_t n) {
  const Result<std::optional<crxcore::ByteView>> within = takeWithinRead(n);
  if (!within) return within.error();
  if (*within) return **within;
  joined_.clear();
  while (joined_.size() < n) {
    if (current_.empty()) {
      if (auto read = refill(); !read) return read.error();
    }
    const size_t step = std::min(current_.size(), n - joined_.size());
    joined_.insert(joined_.end(), current_.begin(),
                   current_.begin() + static_cast<ptrdiff_t>(step));
    consume(step);
  }
  return crxcore::ByteView(joined_);
}

Result<ByteStream::Held> ByteStream::takeHeld(size_t n) {
  const Result<std::optional<crxcore::ByteView>> within = takeWithinRead(n);
  if (!within) return within.error();
  if (*within) return Held{**within, chunk_};
  // Not joined_, which the next take() could overwrite while the caller still holds the view.
  auto copy = std::make_shared_for_overwrite<uint8_t[]>(n);
  size_t filled = 0;
  auto passed = pass(n, [&](crxcore::ByteView piece) {
    // memcpy, not std::ranges::copy, which g++ 12 turns into a loop over
    // single bytes here.
    std::memcpy(copy.get() + filled, piece.data(), piece.size());
    filled += piece.size();
    return Result<void>();
  });
  if (!passed) return passed.error();
  return Held{{copy.get(), n}, copy};
}

Result<void> ByteStream::pass(uint64_t n,
                              const std::function<Result<void>(crxcore::ByteView)>& piece) {
  while (n > 0) {
    if (current_.empty()) {
      if (auto read = refill(); !read) return read;
    }
    const auto step = static_cast<size_t>(std::min<uint64_t>(current_.size(), n));
    const crxcore::ByteView view = current_.first(step);
    // Taken before `piece` runs, so position() already counts a piece that fails. The view stays
    // valid meanwhile, as chunk_ is let go only in refill().
    consume(step);
    n -= step;
    if (auto taken = piece(view); !taken) return taken;
  }
  return {};
}

Result<void> ByteStream::finish() {
  auto passed = pass(left(), [](crxcore::ByteView) { return Result<void>(); });
  // Also done after a failed read, so that no thread still updates the hash when the caller gets
  // the error.
  hasher_.drain();
  return passed;
}

}  // namespace crxverify
