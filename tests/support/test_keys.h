#ifndef TESTS_SUPPORT_TEST_KEYS_H_
#define TESTS_SUPPORT_TEST_KEYS_H_

// Key files of many kinds, generated afresh with OpenSSL for tests of the
// key readers.

#include <cstdint>
#include <string>
#include <vector>

namespace testkeys {

// A new EC key on an OpenSSL curve name ("P-256", "P-384", "secp256k1",
// "brainpoolP256r1") as SEC1 PEM labelled "EC PRIVATE KEY".
std::string ecSec1Pem(const std::string& curve);

// The same kind of key as PKCS#8 PEM labelled "PRIVATE KEY".
std::string ecPkcs8Pem(const std::string& curve);

// A P-256 SEC1 key with explicit curve parameters instead of the name.
std::string ecExplicitParamsPem();

// A P-256 SEC1 key encrypted the traditional way (Proc-Type and DEK-Info
// header lines).
std::string ecEncryptedSec1Pem();

// A SEC1 key whose stored public key belongs to another scalar, and the
// public key DER that its scalar really gives.
struct MismatchedKey {
  std::string pem;
  std::vector<uint8_t> scalarPublicKeyDer;
};
MismatchedKey ecMismatchedPublicKeyPem();

// A P-256 key, SEC1 or PKCS#8, whose stored public point has one bit
// flipped, so that it lies off the curve; and the public key DER that its
// scalar really gives.
MismatchedKey ecOffCurvePublicKeyPem(bool pkcs8);

// A P-256 SEC1 key whose version field holds `version` instead of 1.
std::string ecSec1VersionPem(uint8_t version);

// A P-256 SEC1 key whose scalar is 0 or the group order.
std::string ecScalarPem(bool useOrder);

std::string rsaPkcs8Pem();
std::string rsaPkcs1Pem();
std::string ed25519Pkcs8Pem();

// The body of a PEM block as DER.
std::vector<uint8_t> pemBody(const std::string& pem);

// The SubjectPublicKeyInfo DER of the key in a PEM file.
std::vector<uint8_t> publicKeyDerOfPem(const std::string& pem);

// The SubjectPublicKeyInfo DER of the EC key in a PEM file, its point
// compressed.
std::vector<uint8_t> compressedPublicKeyDer(const std::string& pem);

// Replaces the label of every BEGIN and END line.
std::string relabel(const std::string& pem, const std::string& label);

// A signature over SHA-256 of `message` with the private key in `pem`:
// ECDSA as DER for an EC key, PKCS#1 v1.5 for an RSA key.
std::vector<uint8_t> signSha256(const std::string& pem, const std::vector<uint8_t>& message);

// True when `signature` (DER) verifies over SHA-256 of `message` with the
// public key in `publicKeyDer`.
bool verifyEcdsaSha256(const std::vector<uint8_t>& publicKeyDer,
                       const std::vector<uint8_t>& message, const std::vector<uint8_t>& signature);

}  // namespace testkeys

#endif  // TESTS_SUPPORT_TEST_KEYS_H_
