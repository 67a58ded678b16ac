// Linked into the release programs only (PLUGSEAL_STATIC_DEPS), which carry
// their own C++ runtime. That runtime's std::random_device refers to
// arc4random, which glibc has since 2.36, and the reference alone would keep
// the programs from starting on an older glibc, although nothing here calls
// it. This definition takes the reference instead, so that the programs run
// on glibc 2.35 (Ubuntu 22.04) too.

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

extern "C" uint32_t arc4random() {
  uint32_t value = 0;
  // Blocks only until the kernel's random source is first seeded.
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return value;
}
