/*
 * Streams the signing input into one SHA-256 in the order that signer and verifier must share.
 */
#include "crxverify/signing_input.h"

#include <array>
#include <string_view>

namespace crxverify {

Sha256Digest signingInputDigest(std::span<const uint8_t> signedHeaderData,
                                std::span<const std::span<const uint8_t>> archivePieces) {
  // The explicit 16 keeps the closing zero byte; without it the view would end after 15
  // characters.
  static constexpr std::string_view kPrefix{"CRX3 SignedData\0", 16};
  const auto size = static_cast<uint32_t>(signedHeaderData.size());
  // Lowest byte first: 18 becomes 12 00 00 00 in hex.
  const std::array<uint8_t, 4> sizeLe = {
      static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
      static_cast<uint8_t>(size >> 24)};
  Sha256 hash;
  hash.update({reinterpret_cast<const uint8_t*>(kPrefix.data()), kPrefix.size()})
      .update(sizeLe)
      .update(signedHeaderData);
  for (std::span<const uint8_t> piece : archivePieces) hash.update(piece);
  return hash.finish();
}

}  // namespace crxverify
