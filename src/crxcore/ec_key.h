#ifndef CRXCORE_EC_KEY_H_
#define CRXCORE_EC_KEY_H_

// ECDSA P-256 keys: generation, the private key form written, the public
// key encoding and signing. Reading key files is in private_key.h.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crxcore/openssl_util.h"
#include "crxcore/result.h"
#include "crxcore/sha256.h"

namespace crxcore {

// An ECDSA private key on P-256 whose public key always follows from its
// private scalar. Move-only: it owns the key material.
class EcKey {
 public:
  EcKey(EcKey&&) = default;
  EcKey& operator=(EcKey&&) = default;

  // A new key from the system's cryptographic random source.
  static Result<EcKey> generate();

  // The key of `scalar`, its public key computed from it.
  // REQUIRES: the scalar lies in 1 to n-1 of P-256.
  static Result<EcKey> fromScalar(const BIGNUM* scalar);

  // SEC1 ECPrivateKey DER with version 1, the 32-byte scalar, the named
  // curve and the public key: 121 bytes.
  Result<std::vector<uint8_t>> sec1Der() const;

  // SubjectPublicKeyInfo DER with the uncompressed point: 91 bytes.
  Result<std::vector<uint8_t>> publicKeyDer() const;

  // An ECDSA signature over a SHA-256 digest, as ASN.1 DER, with fresh
  // randomness for every call.
  Result<std::vector<uint8_t>> signDigest(const Sha256Digest& digest) const;

 private:
  explicit EcKey(EvpPkeyPtr key) : key_(std::move(key)) {}

  EvpPkeyPtr key_;
};

// The public key DER of the P-256 point `point`, given in any SEC1 form
// (compressed or not): the named-curve SubjectPublicKeyInfo with the
// uncompressed point, 91 bytes, as EcKey::publicKeyDer writes it. Fails
// when the bytes are not a point on P-256.
Result<std::vector<uint8_t>> p256PublicKeyDer(std::span<const uint8_t> point);

}  // namespace crxcore

#endif  // CRXCORE_EC_KEY_H_
