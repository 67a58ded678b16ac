#ifndef CRXVERIFY_CHUNK_POOL_H_
#define CRXVERIFY_CHUNK_POOL_H_

// Buffers for the reads of a package, shared by whoever still needs the
// bytes (the hash, the entries waiting to be checked) and taken back for
// the next read once none does. At most a fixed number exist at a time,
// which bounds how far reading may run ahead of hashing and checking.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace crxverify {

class ChunkPool {
 public:
  // Buffers of `chunkBytes` bytes, at most `limit` of them at a time.
  ChunkPool(size_t chunkBytes, size_t limit);
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;
  // REQUIRES: every buffer given out is back.
  ~ChunkPool() = default;

  size_t chunkBytes() const { return chunkBytes_; }

  // A buffer, waiting while `limit` are held elsewhere. It comes back to the
  // pool when its last holder lets it go.
  std::shared_ptr<uint8_t[]> acquire();

 private:
  void giveBack(uint8_t* bytes);

  const size_t chunkBytes_;
  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<uint8_t[]>> free_;
  size_t made_ = 0;
};

}  // namespace crxverify

#endif  // CRXVERIFY_CHUNK_POOL_H_
