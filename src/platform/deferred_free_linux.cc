// The file is put in the table of files of an io_uring, and its own
// descriptor closed: the ring's reference then keeps it. Closing the ring
// hands its teardown, and with it the last reference to the file, to the
// kernel's workers, so neither the rename nor the close waits for the
// file to be freed.
#include <liburing.h>

#include "platform/deferred_free.h"
#include "platform/dir_posix.h"

namespace plugseal::platform {

struct DeferredFree::Holder {
  io_uring ring{};
  bool started = false;
  ~Holder() {
    if (started) io_uring_queue_exit(&ring);
  }
};

DeferredFree::DeferredFree() = default;
DeferredFree::~DeferredFree() = default;

void DeferredFree::hold(const std::string& path) {
  const UniqueFd fd = openFreedByReplace(path);
  if (fd.get() < 0) return;
  auto holder = std::make_unique<Holder>();
  holder->started = io_uring_queue_init(1, &holder->ring, 0) == 0;
  if (!holder->started) return;
  const int files[] = {fd.get()};
  if (io_uring_register_files(&holder->ring, files, 1) != 0) return;
  held_.push_back(std::move(holder));
}

}  // namespace plugseal::platform
