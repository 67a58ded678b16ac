#ifndef PLATFORM_BACKGROUND_FLUSH_H_
#define PLATFORM_BACKGROUND_FLUSH_H_

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace plugseal::platform {

// Flushes a file to disk on a thread of its own while the file is still
// being written, so that the flush that ends the writing has little left
// to wait for: a disk may take the flush of a large file as one long
// stall, even when the data went out early (startWriteBack). Flushing
// consumes a failure that a later flush through the same descriptor would
// no longer report, so the first failure is kept for finish().
class BackgroundFlush {
 public:
  // Flushes `fd`, which stays open until finish(), when asked. Without a
  // thread (the system refused one) it flushes nothing.
  explicit BackgroundFlush(int fd);
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;
  ~BackgroundFlush();

  // Asks for a flush of what has been written so far, without waiting.
  // Asks made while a flush runs are served by one more flush after it.
  void request();

  // Waits for the flushes asked for and stops: the errno of the first
  // flush that failed, 0 when none did.
  int finish();

 private:
  void run(std::stop_token stop);

  int fd_;
  std::mutex mutex_;
  std::condition_variable_any wanted_;
  bool pending_ = false;
  int error_ = 0;
  std::vector<std::jthread> thread_;  // empty when none could be started
};

}  // namespace plugseal::platform

#endif  // PLATFORM_BACKGROUND_FLUSH_H_
