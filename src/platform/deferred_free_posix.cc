// The file is held by a descriptor of its own. Its last close frees it, on
// the thread that closes it, before the close returns: on the freeing
// thread, whose end the destructor waits for.
#include <memory>

#include "crxcore/threads.h"
#include "platform/deferred_free.h"
#include "platform/dir_posix.h"

namespace plugseal::platform {

DeferredFree::DeferredFree() = default;
DeferredFree::~DeferredFree() = default;

void DeferredFree::hold(const std::string& path) {
  if (UniqueFd fd = openFreedByReplace(path); fd.get() >= 0) held_.push_back(std::move(fd));
}

void DeferredFree::startFreeing() {
  if (held_.empty()) return;
  auto files = std::make_shared<std::vector<UniqueFd>>(std::move(held_));
  held_.clear();
  if (!crxcore::tryStartThread(freeing_, [files] { files->clear(); })) files->clear();
}

}  // namespace plugseal::platform
