/*
 * Passes chunks through a locked queue to one worker thread, or hashes them in add() when thread_
 * is empty. drain() closes the queue and joins the worker, so an add() after it hashes on the
 * caller's thread.
 */
#include "crxverify/chunk_hasher.h"

#include "crxcore/threads.h"

namespace crxverify {

ChunkHasher::ChunkHasher(crxcore::Sha256& hash, bool aside) : hash_(hash) {
  if (aside) crxcore::tryStartThread(thread_, [this] { hashUntilClosed(); });
}

ChunkHasher::~ChunkHasher() { drain(); }

void ChunkHasher::add(crxcore::ByteView chunk, std::shared_ptr<const void> keep) {
  if (thread_.empty()) {
    hash_.update(chunk);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    waiting_.push_back({chunk, std::move(keep)});
  }
  changed_.notify_one();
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
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    // Unlocked while hashing, so that add() can queue more chunks meanwhile.
    lock.unlock();
    hash_.update(next.chunk);
    next = {};  // lets the chunk go, outside the lock
    lock.lock();
  }
}

}  // namespace crxverify
