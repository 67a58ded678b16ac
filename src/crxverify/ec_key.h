#ifndef CRXVERIFY_EC_KEY_H_
#define CRXVERIFY_EC_KEY_H_

// ECDSA P-256 keys: generation, the private key forms read and written,
// the public key encoding and signing. Shared by the library's signer and
// by the plugseal command; not part of the library's public surface.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "crxverify/openssl_util.h"
#include "crxverify/result.h"
#include "crxverify/sha256.h"

namespace crxverify {

// Why a private key body could not be taken as a P-256 key.
struct KeyDecodeError {
  enum class Problem {
    kUndecodable,  // neither SEC1 nor PKCS#8 of a known kind
    kNotEcdsa,     // PKCS#8 of another algorithm
    kWrongCurve,   // ECDSA on another NIST curve
  };
  Problem problem;
  std::string sec1Error;   // kUndecodable: why the SEC1 decoder refused
  std::string pkcs8Error;  // kUndecodable: why the PKCS#8 decoder refused
  std::string curve;       // kWrongCurve: the curve's NIST name, such as "P-384"
};

// An ECDSA private key on P-256 whose public key always follows from its
// private scalar. Move-only: it owns the key material.
class EcKey {
 public:
  EcKey(EcKey&&) = default;
  EcKey& operator=(EcKey&&) = default;

  // A new key from the system's cryptographic random source.
  static Result<EcKey> generate();

  // Decodes a private key body: SEC1 ECPrivateKey (version 1) first, then
  // PKCS#8. Both decoders know P-224, P-256, P-384 and P-521 by their
  // named-curve identifiers and nothing else; a scalar outside 1 to n-1 does
  // not decode. The key comes from the scalar alone: a public key stored
  // beside it is never read, whether it matches, lies off the curve or is
  // malformed.
  static std::expected<EcKey, KeyDecodeError> decode(std::span<const uint8_t> der);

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

}  // namespace crxverify

#endif  // CRXVERIFY_EC_KEY_H_
