#include "platform/deferred_free.h"

namespace plugseal::platform {

// Without a way to hand the last reference to the system, a rename frees
// the file it replaces itself.
struct DeferredFree::Holder {};

DeferredFree::DeferredFree() = default;
DeferredFree::~DeferredFree() = default;

void DeferredFree::hold(const std::string&) {}

}  // namespace plugseal::platform
