#ifndef CRXVERIFY_SHA256_H_
#define CRXVERIFY_SHA256_H_

#include <array>
#include <cstdint>
#include <span>

#include "crxverify/openssl_util.h"

namespace crxverify {

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 over data given in pieces, so that large inputs need not be
// assembled in one buffer first.
class Sha256 {
 public:
  Sha256();
  Sha256& update(std::span<const uint8_t> data);
  Sha256Digest finish();

 private:
  EvpMdCtxPtr ctx_;
};

// SHA-256 of one buffer.
Sha256Digest sha256(std::span<const uint8_t> data);

}  // namespace crxverify

#endif  // CRXVERIFY_SHA256_H_
