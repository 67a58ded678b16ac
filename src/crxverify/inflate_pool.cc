/*
 * Runs jobs on a set of threads and keeps the bytes in flight within a shared budget. Jobs go
 * through one locked queue: run adds, work takes, and wait returns once nothing is queued or
 * running. PieceQueue passes data from a pushing thread to a draining one, holding each piece
 * against the pool's budget until it has been taken.
 */
#include "crxverify/inflate_pool.h"

#include "crxcore/threads.h"

namespace crxverify {

InflatePool::InflatePool(unsigned threads, uint64_t budget) : budget_(budget) {
  for (unsigned i = 0; i < threads; ++i) {
    // When a thread cannot be started, the pool makes do with those it has.
    if (!crxcore::tryStartThread(threads_, [this] { work(); })) break;
  }
}

InflatePool::~InflatePool() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  queued_.notify_all();
  threads_.clear();  // joins
}

void InflatePool::hold(uint64_t bytes) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return fits(bytes); });
  held_ += bytes;
}

bool InflatePool::tryHold(uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  if (!fits(bytes)) return false;
  held_ += bytes;
  return true;
}

void InflatePool::release(uint64_t bytes) {
  {
    const std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  changed_.notify_all();
}

void InflatePool::run(Job job) {
  if (!hasWorkers()) {
    job();
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  queued_.notify_one();
}

void InflatePool::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
}

void InflatePool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
    // Only closing gets here with no jobs, so jobs still queued at destruction are run first.
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Counted under the same lock as the removal, so wait() cannot see an empty queue while this
    // job is uncounted.
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // what it owned goes before others are told it ended
    lock.lock();
    --running_;
    changed_.notify_all();
  }
}

void PieceQueue::push(std::span<const uint8_t> piece) {
  {
    std::unique_lock lock(mutex_);
    // An empty queue takes a piece of any size; otherwise one above kMaxQueuedBytes would wait
    // forever.
    changed_.wait(lock, [&] { return queued_ == 0 || queued_ + piece.size() <= kMaxQueuedBytes; });
  }
  // Waits without the queue's lock, which drain() needs to take pieces and release their bytes.
  pool_.hold(piece.size());
  {
    const std::lock_guard lock(mutex_);
    pieces_.emplace_back(piece.begin(), piece.end());
    queued_ += piece.size();
  }
  changed_.notify_all();
}

void PieceQueue::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void PieceQueue::drain(const std::function<void(std::span<const uint8_t>)>& take) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closed_ || !pieces_.empty(); });
    // Pieces pushed before close() are still taken; only then does this end.
    if (pieces_.empty()) return;
    std::vector<uint8_t> piece = std::move(pieces_.front());
    pieces_.pop_front();
    lock.unlock();
    take(piece);
    const size_t size = piece.size();
    // The memory goes before its bytes are released, so the budget never counts too little.
    piece = {};
    pool_.release(size);
    lock.lock();
    queued_ -= size;
    changed_.notify_all();
  }
}

}  // namespace crxverify
