#include "crxcore/sha256.h"

#include <new>

namespace crxcore {

// The digest calls fail only when memory runs out, which is reported as
// for any other allocation in C++ (a std::vector's, say): by std::bad_alloc.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256& Sha256::update(ByteView data) {
  EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
  return *this;
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), nullptr);
  return digest;
}

Sha256Digest sha256(ByteView data) { return Sha256().update(data).finish(); }

}  // namespace crxcore
