#ifndef PLATFORM_DEFERRED_FREE_H_
#define PLATFORM_DEFERRED_FREE_H_

// Replacing a file frees the file it replaces, inside the rename: its
// blocks go back to the file system, which may first tell the disk that
// they are free and wait for it (ext4 mounted with `discard` takes about
// 35 ms for a package of 120 MiB). A DeferredFree keeps such a file open,
// in a way the system lets go of on its own workers, so that the rename
// frees nothing and the file is freed after it, without anyone waiting.
// Where the system has no such way (or refuses it), nothing is held and
// the rename frees the file as before.

#include <memory>
#include <string>
#include <vector>

namespace plugseal::platform {

class DeferredFree {
 public:
  DeferredFree();
  DeferredFree(const DeferredFree&) = delete;
  DeferredFree& operator=(const DeferredFree&) = delete;
  // Lets go of every file held: the system frees each on a worker of its
  // own once no name is left to it.
  ~DeferredFree();

  // Holds the file at `path` when it is a regular file with no other
  // name, which replacing it would free.
  void hold(const std::string& path);

 private:
  struct Holder;
  std::vector<std::unique_ptr<Holder>> held_;
};

}  // namespace plugseal::platform

#endif  // PLATFORM_DEFERRED_FREE_H_
