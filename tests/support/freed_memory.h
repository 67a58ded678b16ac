#ifndef TESTS_SUPPORT_FREED_MEMORY_H_
#define TESTS_SUPPORT_FREED_MEMORY_H_

// Finds secrets left in memory that was given back. Linked into a test
// binary, it takes over the C++ allocator and OpenSSL's: every block freed
// while a watch is on is searched for the watched byte strings, and every
// freed block is wiped, so that a block can only be found holding what was
// put in it while the watch was on.

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class FreedMemoryWatch {
 public:
  // Starts watching for `secrets`; one watch at a time.
  explicit FreedMemoryWatch(std::vector<std::vector<uint8_t>> secrets);
  ~FreedMemoryWatch();  // stops watching
  FreedMemoryWatch(const FreedMemoryWatch&) = delete;
  FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

  // How many blocks freed so far held one of the secrets.
  int found() const;

  // True when OpenSSL's allocator is taken over: it must not have been
  // used before the program's start.
  static bool watchesOpenSsl();
};

// What would give a P-256 private key away in memory: its scalar, both as
// big-endian bytes and in the little-endian order of a big number's words,
// and a piece of the base64 body of its key file that encodes scalar bytes
// only. `pem` is a key file of one block with a SEC1 or PKCS#8 body.
std::vector<std::vector<uint8_t>> traitsOfPrivateKey(const std::string& pem);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_FREED_MEMORY_H_
