#ifndef CRXCORE_BYTE_PROGRESS_H_
#define CRXCORE_BYTE_PROGRESS_H_

// How far a long run over many bytes has come, for whoever shows it: the
// run's threads add what they have done, and a watcher reads it whenever it
// likes. Nobody waits for anybody, so that counting costs an atomic add.

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

namespace crxcore {

class ByteProgress {
 public:
  // Adds `bytes` to what is done; from any thread.
  void addDone(uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }

  // The bytes the run will have done at its end, once they are known; from
  // any thread.
  void setTotal(uint64_t bytes) { total_.store(bytes, std::memory_order_relaxed); }

  uint64_t done() const { return done_.load(std::memory_order_relaxed); }

  // nullopt until setTotal.
  std::optional<uint64_t> total() const {
    const uint64_t total = total_.load(std::memory_order_relaxed);
    if (total == kUnknown) return std::nullopt;
    return total;
  }

 private:
  static constexpr uint64_t kUnknown = std::numeric_limits<uint64_t>::max();

  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> total_{kUnknown};
};

}  // namespace crxcore

#endif  // CRXCORE_BYTE_PROGRESS_H_
