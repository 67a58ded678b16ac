#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

// Helpers shared by the fuzz targets: a check that stops the run on a broken
// invariant, view containment, and SHA-256 and ECDSA verification done with
// OpenSSL directly, so that the targets do not judge the code under test by
// its own helpers.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

namespace fuzz {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Aborts with the broken invariant and where it was checked, so that
// libFuzzer keeps the input as a crash.
inline void check(bool ok, std::string_view invariant,
                  std::source_location where = std::source_location::current()) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken at %s:%u: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(invariant.size()),
               invariant.data());
  std::abort();
}

// True when `inner` lies wholly inside `outer`. Compared as addresses,
// because the two may come from unrelated allocations when the code is wrong.
inline bool inside(ByteView outer, ByteView inner) {
  const auto begin = reinterpret_cast<uintptr_t>(outer.data());
  const auto at = reinterpret_cast<uintptr_t>(inner.data());
  return at >= begin && at - begin <= outer.size() && inner.size() <= outer.size() - (at - begin);
}

// The offset of `inner` in `outer`; `inner` must lie inside it.
inline size_t offsetIn(ByteView outer, ByteView inner) {
  return reinterpret_cast<uintptr_t>(inner.data()) - reinterpret_cast<uintptr_t>(outer.data());
}

// The same bytes at the same place: views of one buffer compared by identity.
inline bool sameView(ByteView a, ByteView b) {
  return a.data() == b.data() && a.size() == b.size();
}

inline bool equalBytes(ByteView a, ByteView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

inline ByteView viewOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view textOf(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline Bytes sha256(ByteView data) {
  Bytes digest(32);
  unsigned int length = 0;
  check(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
            length == digest.size(),
        "OpenSSL SHA-256");
  return digest;
}

// True when the DER signature `signature` verifies over `digest` with the
// SubjectPublicKeyInfo DER `publicKeyDer`.
inline bool verifyEcdsa(ByteView publicKeyDer, ByteView digest, ByteView signature) {
  const unsigned char* p = publicKeyDer.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(publicKeyDer.size()));
  if (key == nullptr) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  const bool ok =
      ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
      EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace fuzz

#endif  // FUZZ_FUZZ_SUPPORT_H_
