#include "tests/support/freed_memory.h"

#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tests/support/test_keys.h"

namespace testing_support {
namespace {

// The state the allocator hooks share; a process has one allocator.
struct Watch {
  std::atomic<bool> on{false};
  std::vector<std::vector<uint8_t>> secrets;  // changed only while off
  std::atomic<int> found{0};
};

Watch& watch() {
  static Watch* const instance = new Watch;  // never destroyed: frees run until the very end
  return *instance;
}

// Looks into a block about to be freed, then wipes it.
void inspectAndWipe(void* block) {
  if (block == nullptr) return;
  auto* bytes = static_cast<uint8_t*>(block);
  const size_t size = malloc_usable_size(block);
  Watch& w = watch();
  if (w.on.load()) {
    for (const auto& secret : w.secrets) {
      if (std::search(bytes, bytes + size, secret.begin(), secret.end()) != bytes + size) {
        ++w.found;
        break;
      }
    }
  }
  std::memset(bytes, 0, size);
}

void* allocate(size_t size, const char*, int) { return std::malloc(size); }

// A move to a new block, always, so that the old one is looked into as
// any freed block is.
void* reallocate(void* block, size_t size, const char*, int) {
  if (block == nullptr) return std::malloc(size);
  void* moved = size == 0 ? nullptr : std::malloc(size);
  if (moved != nullptr) std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
  if (moved == nullptr && size != 0) return nullptr;
  inspectAndWipe(block);
  std::free(block);
  return moved;
}

void release(void* block, const char*, int) {
  inspectAndWipe(block);
  std::free(block);
}

// Before main, so that OpenSSL has allocated nothing yet.
const bool openSslHooked = CRYPTO_set_mem_functions(allocate, reallocate, release) == 1;

std::vector<uint8_t> scalarOf(const std::string& pem) {
  const std::vector<uint8_t> der = testkeys::pemBody(pem);
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  BIGNUM* scalar = nullptr;
  const int size = key != nullptr ? (EVP_PKEY_get_bits(key) + 7) / 8 : 0;
  std::vector<uint8_t> out(static_cast<size_t>(size));
  const bool ok = key != nullptr && EVP_PKEY_get_bn_param(key, "priv", &scalar) == 1 &&
                  BN_bn2binpad(scalar, out.data(), size) == size;
  BN_clear_free(scalar);
  EVP_PKEY_free(key);
  if (!ok) std::abort();
  return out;
}

}  // namespace

FreedMemoryWatch::FreedMemoryWatch(std::vector<std::vector<uint8_t>> secrets) {
  watch().secrets = std::move(secrets);
  watch().found = 0;
  watch().on = true;
}

FreedMemoryWatch::~FreedMemoryWatch() { watch().on = false; }

int FreedMemoryWatch::found() const { return watch().found.load(); }

bool FreedMemoryWatch::watchesOpenSsl() { return openSslHooked; }

std::vector<std::vector<uint8_t>> traitsOfPrivateKey(const std::string& pem) {
  const std::vector<uint8_t> scalar = scalarOf(pem);
  const std::vector<uint8_t> der = testkeys::pemBody(pem);
  const auto at = std::search(der.begin(), der.end(), scalar.begin(), scalar.end());
  if (at == der.end()) std::abort();
  // Twelve bytes from the first group of three that lies within the
  // scalar: sixteen base64 characters, all on the body's first lines.
  const size_t offset = static_cast<size_t>(at - der.begin());
  const size_t group = (offset + 2) / 3 * 3;
  std::string body;
  for (size_t line = pem.find('\n') + 1; line < pem.size();) {
    const size_t end = pem.find('\n', line);
    if (pem.compare(line, 5, "-----") == 0) break;
    body += pem.substr(line, end - line);
    line = end + 1;
  }
  const std::string base64 = body.substr(group / 3 * 4, 16);
  return {scalar, {scalar.rbegin(), scalar.rend()}, {base64.begin(), base64.end()}};
}

}  // namespace testing_support

// The C++ allocator, for the buffers of the code under test.
void* operator new(size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  testing_support::inspectAndWipe(block);
  std::free(block);
}
void operator delete(void* block, size_t) noexcept { operator delete(block); }
