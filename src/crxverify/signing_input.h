#ifndef CRXVERIFY_SIGNING_INPUT_H_
#define CRXVERIFY_SIGNING_INPUT_H_

// The bytes every proof of a package signs: "CRX3 SignedData" and a zero
// byte, the length of the signed header data (unsigned 32-bit
// little-endian), the signed header data, and the whole archive. Shared by
// the library's signer and the command's package writer.

#include <cstdint>
#include <span>

#include "crxverify/sha256.h"

namespace crxverify {

// SHA-256 of the signing input, hashed in pieces so that the archive is
// never copied. The archive may itself be held in pieces, in order.
Sha256Digest signingInputDigest(std::span<const uint8_t> signedHeaderData,
                                std::span<const std::span<const uint8_t>> archivePieces);

}  // namespace crxverify

#endif  // CRXVERIFY_SIGNING_INPUT_H_
