#ifndef CRXCORE_SHA256_H_
#define CRXCORE_SHA256_H_

#include <array>
#include <cstdint>

#include "crxcore/bytes.h"
#include "crxcore/openssl_util.h"

namespace crxcore {

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 over data given in pieces, so that large inputs need not be
// assembled in one buffer first.
class Sha256 {
 public:
  Sha256();
  Sha256& update(ByteView data);
  Sha256Digest finish();

 private:
  EvpMdCtxPtr ctx_;
};

// SHA-256 of one buffer.
Sha256Digest sha256(ByteView data);

}  // namespace crxcore

#endif  // CRXCORE_SHA256_H_
