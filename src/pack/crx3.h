#ifndef PACK_CRX3_H_
#define PACK_CRX3_H_

#include <cstddef>
#include <functional>
#include <optional>

#include "crxcore/result.h"
#include "crxcore/sha256.h"
#include "pack/keys.h"

namespace plugseal::pack {

// The signed header data (field 10000) of a package whose developer key is
// `publicKeyDer`: its crx_id, field 1. Known before the archive is made, so
// that the archive can be hashed into the signing input as it is written
// (crxcore::signingInputHash).
Bytes signedHeaderDataOf(ByteView publicKeyDer);

// The head of a package, the 12-byte preamble and the header, whose archive
// follows it: the header holds the developer's proof (field 3: the public
// key DER and an ECDSA P-256 signature over the signing input, whose
// SHA-256 is `signingInput`) and the signed header data (field 10000).
// `publicKeyDer` is used as given, for the crx_id and in the proof. The
// only failure is the signer's, returned unchanged.
//
// An ECDSA signature in DER form takes 70 to 72 bytes, mostly 71, as the
// two numbers in it happen to need a leading zero byte or not. When
// `wantedSize` is given, the signing is repeated with fresh randomness,
// a few times at most, until the head has that size, so that room for it
// can be left in front of the archive before the archive is made. Each
// signature is as valid as any other: only which one is kept depends on
// its size, which anyone can see.
Result<Bytes> signedHead(const crxcore::Sha256Digest& signingInput, ByteView publicKeyDer,
                         const DeveloperKey& key, std::optional<size_t> wantedSize = std::nullopt);

// The size of the head signedHead makes for `publicKeyDer` when its
// signature takes `signatureSize` bytes.
size_t headSize(ByteView publicKeyDer, size_t signatureSize);

// The size of a publisher proof (header field 3) whose public key DER
// takes `publicKeyDerSize` bytes and whose signature `signatureSize`.
size_t publisherProofSize(size_t publicKeyDerSize, size_t signatureSize);

// How often signing is tried to get a wanted size: one try in two gives
// the usual 71 bytes, so all of them miss about once in 2^32.
inline constexpr int kSigningAttempts = 32;

// Calls `sign` until what it makes has `wantedSize` bytes, at most
// kSigningAttempts times, and returns the last it made (or its failure);
// calls it once when no size is wanted.
Result<Bytes> signForSize(const std::function<Result<Bytes>()>& sign,
                          std::optional<size_t> wantedSize);

}  // namespace plugseal::pack

#endif  // PACK_CRX3_H_
