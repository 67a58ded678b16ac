#ifndef CRXVERIFY_INFLATE_POOL_H_
#define CRXVERIFY_INFLATE_POOL_H_

// The threads that check entries while the scanning thread reads on, and
// the memory the entries in flight may hold between them.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace crxverify {

class InflatePool {
 public:
  using Job = std::move_only_function<void()>;

  // Starts up to `threads` workers (fewer when the system refuses; with
  // none, each job runs on the thread that hands it in). Jobs may hold
  // `budget` bytes between them.
  InflatePool(unsigned threads, uint64_t budget);
  InflatePool(const InflatePool&) = delete;
  InflatePool& operator=(const InflatePool&) = delete;
  ~InflatePool();  // runs what is queued, then joins the workers

  bool hasWorkers() const { return !threads_.empty(); }

  // Holds `bytes` of the budget, waiting while what others hold leaves too
  // little; always at once when nothing is held. tryHold never waits.
  void hold(uint64_t bytes);
  bool tryHold(uint64_t bytes);
  void release(uint64_t bytes);

  // Runs `job` on a worker, in the order handed in, or here and now when
  // there is no worker.
  void run(Job job);

  // Waits until every job handed in has run.
  void wait();

 private:
  void work();
  bool fits(uint64_t bytes) const { return held_ == 0 || budget_ - held_ >= bytes; }

  const uint64_t budget_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable changed_;  // a job ended, or bytes were released
  std::deque<Job> jobs_;
  size_t running_ = 0;
  uint64_t held_ = 0;
  bool closing_ = false;
  std::vector<std::jthread> threads_;  // last, so that they stop first
};

// Pieces of one entry's data on their way from the scanning thread to the
// worker that inflates them, each holding its size of the pool's budget
// until it is taken. The queue holds a few pieces at most: reading faster
// than the entry inflates would only fill memory.
class PieceQueue {
 public:
  explicit PieceQueue(InflatePool& pool) : pool_(pool) {}

  // Copies `piece` in, once the queue has room and the budget allows.
  void push(std::span<const uint8_t> piece);
  // No more pieces come.
  void close();
  // Hands each piece to `take`, in order, until the queue is closed and empty.
  void drain(const std::function<void(std::span<const uint8_t>)>& take);

 private:
  static constexpr uint64_t kMaxQueuedBytes = uint64_t{4} << 20;

  InflatePool& pool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> pieces_;
  uint64_t queued_ = 0;
  bool closed_ = false;
};

}  // namespace crxverify

#endif  // CRXVERIFY_INFLATE_POOL_H_
