#ifndef CRXVERIFY_BYTE_STREAM_H_
#define CRXVERIFY_BYTE_STREAM_H_

// A range of a package read once, front to back, each byte handed on and
// fed to a hash in order: the verifier's only reader of the bytes it
// checks, so that what is hashed for the signatures is what is parsed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "crxcore/bytes.h"
#include "crxcore/result.h"
#include "crxcore/sha256.h"
#include "crxverify/chunk_hasher.h"
#include "crxverify/chunk_pool.h"
#include "crxverify/package_source.h"

namespace crxverify {

class ByteStream {
 public:
  // What the stream tells of its progress: the offset it has read up to,
  // and the source's size.
  using Progress = std::function<void(uint64_t done, uint64_t total)>;

  // Bytes given out with what keeps them as they are for as long as it is
  // held; `owner` is empty for bytes that the stream's caller keeps.
  struct Held {
    crxcore::ByteView bytes;
    std::shared_ptr<const void> owner;
  };

  // How much the stream reads at a time, and how many reads may be held at
  // once: by the hash, which may lag behind, and by holders of takeHeld().
  static constexpr size_t kReadBytes = size_t{1} << 20;
  static constexpr size_t kReadsHeld = 16;

  // The bytes [begin, end) of `source`. The last of them, as many as `held`
  // holds, were read already and are `held`, which the caller keeps alive:
  // they are taken from there, not read again. Every byte given out is fed
  // to `hash`, on a thread of its own when `hashAside`. `progress`, when
  // set, is told after each read.
  ByteStream(PackageSource& source, uint64_t begin, uint64_t end, crxcore::Sha256& hash,
             crxcore::ByteView held = {}, Progress progress = {}, bool hashAside = false);
  // Waits for the hash to finish with the reads before they go.
  ~ByteStream() { hasher_.drain(); }

  // The offset in the source of the next byte, and how many are left.
  uint64_t position() const { return position_; }
  uint64_t left() const { return end_ - position_; }

  // The next `n` bytes in one view, valid until the next call.
  // REQUIRES: n <= left(). Failures: the source's.
  Result<crxcore::ByteView> take(size_t n);

  // The next `n` bytes, held for as long as the caller holds `owner`: the
  // bytes as they were read where they came in one read, else a copy.
  // Reading waits while kReadsHeld reads are held, so the caller must not
  // keep more than a few while it reads on. Failures: the source's.
  Result<Held> takeHeld(size_t n);

  // Hands the next `n` bytes to `piece`, in views as they come; stops at the
  // first failure, which is returned. REQUIRES: n <= left().
  Result<void> pass(uint64_t n, const std::function<Result<void>(crxcore::ByteView)>& piece);

  // Feeds the rest to the hash, and waits until it has taken every byte.
  Result<void> finish();

 private:
  // Makes `current_` hold the next bytes. REQUIRES: left() > 0.
  Result<void> refill();
  // The next `n` bytes as one view into the last read (read first if it is
  // used up), or nothing, and nothing taken, when they span two reads.
  Result<std::optional<crxcore::ByteView>> takeWithinRead(size_t n);
  void consume(size_t n);

  PackageSource& source_;
  uint64_t position_;
  uint64_t end_;
  crxcore::ByteView held_;
  uint64_t heldFrom_;
  Progress progress_;
  ChunkPool reads_;  // before the hasher and the chunk, which hold reads
  ChunkHasher hasher_;
  std::shared_ptr<const void> chunk_;  // the last read, while it is given out
  std::vector<uint8_t> joined_;        // for a view that spans two reads
  crxcore::ByteView current_;          // the bytes read and not yet given out
};

}  // namespace crxverify

#endif  // CRXVERIFY_BYTE_STREAM_H_
