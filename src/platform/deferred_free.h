#ifndef PLATFORM_DEFERRED_FREE_H_
#define PLATFORM_DEFERRED_FREE_H_

// Replacing a file frees the file it replaces, inside the rename: its
// blocks go back to the file system, which may first tell the disk that
// they are free and wait for it (ext4 mounted with `discard` takes about
// 35 ms for a package of 100 MiB, 100 to 150 ms for 300 MiB). A
// DeferredFree keeps such a file open across the rename, so that the rename
// frees nothing, and then frees it on a thread of its own while the caller
// goes on. It waits for that thread when it goes, so that the blocks are
// back with the file system before the process ends: a script's next write
// to a nearly full disk may need them. Where the system has no such way,
// nothing is held and the rename frees the file as before.

#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"

namespace plugseal::platform {

class DeferredFree {
 public:
  DeferredFree();
  DeferredFree(const DeferredFree&) = delete;
  DeferredFree& operator=(const DeferredFree&) = delete;
  // Frees every file still held, and waits until those being freed are.
  ~DeferredFree();

  // Holds the file at `path` when it is a regular file with no other
  // name, which replacing it would free.
  void hold(const std::string& path);

  // Starts freeing the files held, once they are replaced: on a thread of
  // its own, or here where no thread can be had.
  void startFreeing();

 private:
  std::vector<UniqueFd> held_;
  std::vector<std::jthread> freeing_;  // joined first when this goes
};

}  // namespace plugseal::platform

#endif  // PLATFORM_DEFERRED_FREE_H_
