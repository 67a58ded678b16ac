#include "crxverify/chunk_hasher.h"

#include "crxcore/threads.h"

namespace crxverify {

ChunkHasher::ChunkHasher(crxcore::Sha256& hash, bool aside) : hash_(hash) {
  if (aside) crxcore::tryStartThread(thread_, [this] { hashUntilClosed(); });
}

ChunkHasher::~ChunkHasher() { drain(); }

uint64_t ChunkHasher::add(crxcore::ByteView chunk) {
  if (thread_.empty()) {
    hash_.update(chunk);
    ++hashed_;
    return added_++;
  }
  std::lock_guard lock(mutex_);
  waiting_.push_back(chunk);
  changed_.notify_all();
  return added_++;
}

void ChunkHasher::waitUntilHashed(uint64_t count) {
  if (thread_.empty()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return hashed_ >= count; });
}

void ChunkHasher::drain() {
  if (thread_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  thread_.clear();  // joins, once the thread has hashed what was waiting
}

void ChunkHasher::hashUntilClosed() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    const crxcore::ByteView chunk = waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    hash_.update(chunk);
    lock.lock();
    ++hashed_;
    changed_.notify_all();
  }
}

}  // namespace crxverify
