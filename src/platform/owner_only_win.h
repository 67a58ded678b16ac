#ifndef PLATFORM_OWNER_ONLY_WIN_H_
#define PLATFORM_OWNER_ONLY_WIN_H_

// Windows only: the access rights of a new file that its maker alone may
// read, such as a key file (mode 0600 elsewhere).

#include <windows.h>

namespace plugseal::platform {

// A security descriptor whose protected DACL lets the user this process
// runs as alone in, with no rights inherited from the folder.
class OwnerOnly {
 public:
  OwnerOnly();
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  ~OwnerOnly();

  // For CreateFileW; nullptr when the user could not be found.
  SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace plugseal::platform

#endif  // PLATFORM_OWNER_ONLY_WIN_H_
