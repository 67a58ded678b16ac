#include "platform/deferred_free.h"

namespace plugseal::platform {

// Windows frees the file that a replace takes the place of inside the
// replace; nothing is held.
DeferredFree::DeferredFree() = default;
DeferredFree::~DeferredFree() = default;

void DeferredFree::hold(const std::string&) {}

void DeferredFree::startFreeing() {}

}  // namespace plugseal::platform
