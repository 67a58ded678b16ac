#include "crxverify/chunk_pool.h"

namespace crxverify {

ChunkPool::ChunkPool(size_t chunkBytes, size_t limit) : chunkBytes_(chunkBytes), limit_(limit) {}

std::shared_ptr<uint8_t[]> ChunkPool::acquire() {
  std::unique_ptr<uint8_t[]> bytes;
  {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [&] { return !free_.empty() || made_ < limit_; });
    if (!free_.empty()) {
      bytes = std::move(free_.back());
      free_.pop_back();
    } else {
      ++made_;
    }
  }
  // Made outside the lock; not filled, as every byte is read into before use.
  if (!bytes) bytes = std::make_unique_for_overwrite<uint8_t[]>(chunkBytes_);
  return {bytes.release(), [this](uint8_t* back) { giveBack(back); }};
}

void ChunkPool::giveBack(uint8_t* bytes) {
  {
    const std::lock_guard lock(mutex_);
    free_.emplace_back(bytes);
  }
  returned_.notify_one();
}

}  // namespace crxverify
