#include "platform/background_flush.h"

#include <cerrno>

#include "crxcore/threads.h"
#include "platform/file_io.h"

namespace plugseal::platform {

BackgroundFlush::BackgroundFlush(int fd) : fd_(fd) {
  crxcore::tryStartThread(thread_, [this](std::stop_token stop) { run(stop); });
}

BackgroundFlush::~BackgroundFlush() { finish(); }

void BackgroundFlush::request() {
  {
    const std::lock_guard lock(mutex_);
    pending_ = true;
  }
  wanted_.notify_one();
}

int BackgroundFlush::finish() {
  for (std::jthread& thread : thread_) {
    thread.request_stop();
    thread.join();
  }
  thread_.clear();
  const std::lock_guard lock(mutex_);
  return error_;
}

void BackgroundFlush::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Once asked to stop, the wait returns at once: with a flush still
  // wanted, which is made before the thread ends.
  while (wanted_.wait(lock, stop, [this] { return pending_; })) {
    pending_ = false;
    lock.unlock();
    const int error = flushData(fd_) ? 0 : errno;
    lock.lock();
    if (error_ == 0) error_ = error;
  }
}

}  // namespace plugseal::platform
