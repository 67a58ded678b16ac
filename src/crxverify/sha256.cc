#include "crxverify/sha256.h"

#include <cstdlib>

namespace crxverify {

// The digest calls fail only when memory runs out; like any allocation
// failure in this program, that ends the process.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256& Sha256::update(std::span<const uint8_t> data) {
  EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
  return *this;
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), nullptr);
  return digest;
}

Sha256Digest sha256(std::span<const uint8_t> data) { return Sha256().update(data).finish(); }

}  // namespace crxverify
