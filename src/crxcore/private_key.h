#ifndef CRXCORE_PRIVATE_KEY_H_
#define CRXCORE_PRIVATE_KEY_H_

// Reading private key files, for the developer key and the publisher key
// alike: the first complete PEM block, whatever its label (one labelled
// "EC PARAMETERS" in front of the key is passed over), holding a SEC1
// ECPrivateKey (version 1) or a PKCS#8 PrivateKeyInfo (version 0), both in
// DER. Both forms know the NIST curves P-224, P-256, P-384 and P-521 by
// their named-curve identifiers and nothing else, and take scalars in 1 to
// n-1 only. The key comes from the scalar alone: a public key stored beside
// it is never read.

#include <optional>
#include <string>

#include "crxcore/bytes.h"
#include "crxcore/ec_key.h"
#include "crxcore/result.h"
#include "crxcore/sha256.h"

namespace crxcore {

// The most a key file may hold: a PEM key of any of these curves, or an
// RSA key of any size in use, takes a few KiB. A bigger file is never read
// as a key, so that a device or a never-ending pipe given as one costs no
// more than this.
inline constexpr uint64_t kMaxKeyFileBytes = uint64_t{64} << 10;

// Whose key is read; each has its own messages.
enum class KeyRole { kDeveloper, kPublisher };

// The P-256 key of a key file's contents. Messages for the developer key:
// "不是合法 PEM", "私钥解析失败（既不是 EC PRIVATE KEY 也不是 PKCS#8）",
// "不是 ECDSA 私钥", "必须是 P-256，实际 <curve>". For the publisher key the
// same behind "publisher key ", except that a body neither form reads gives
// "publisher key 解析失败: <SEC1 reason> / <PKCS#8 reason>".
Result<EcKey> readPrivateKeyPem(ByteView text, KeyRole role);

// A public key read from a key file.
struct PemPublicKey {
  Bytes der;  // in the form a proof carries it, as keyHashOfPem hashes it
  // "P-256", "RSA", or for another key the name of its curve (EC) or of
  // its algorithm.
  std::string algorithm;
};

// The public key in the first key PEM block of `text` (one labelled "EC
// PARAMETERS" in front of it is passed over) when that block holds a
// SubjectPublicKeyInfo, under any label; nullopt when there is no block or
// it holds anything else.
std::optional<Result<PemPublicKey>> publicKeyOfPem(ByteView text);

// SHA-256 of the public key DER of the key in a key file: the key hash of
// the proofs that key makes. The first PEM block (one labelled "EC
// PARAMETERS" in front of the key is passed over) holds a public key (a
// SubjectPublicKeyInfo of any algorithm, under any label) or a private key
// that readPrivateKeyPem reads. A P-256 key is hashed in the form its
// proofs carry (named curve, uncompressed point) whatever form the file
// has; a key of another algorithm as OpenSSL encodes it. Failures: "不是合法
// PEM" when there is no block, "既不是公钥也不是 P-256 私钥" otherwise.
Result<Sha256Digest> keyHashOfPem(ByteView text);

}  // namespace crxcore

#endif  // CRXCORE_PRIVATE_KEY_H_
