#include "crxcore/private_key.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "crxcore/der.h"
#include "crxcore/pem.h"

namespace crxcore {
namespace {

// A private key as both forms come to it: the curve and the scalar. The
// public key is computed from the scalar later; a stored one is never read.
struct ScalarKey {
  int nid = 0;
  BignumPtr scalar;
};

using DecodeResult = Result<ScalarKey>;

// The curves both decoders know, by their named-curve identifiers (the
// content bytes of the DER OBJECT IDENTIFIER).
struct KnownCurve {
  int nid;
  std::span<const uint8_t> oid;
};
constexpr uint8_t kP224Oid[] = {0x2B, 0x81, 0x04, 0x00, 0x21};
constexpr uint8_t kP256Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t kP384Oid[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
constexpr uint8_t kP521Oid[] = {0x2B, 0x81, 0x04, 0x00, 0x23};
constexpr std::array<KnownCurve, 4> kKnownCurves = {{
    {NID_secp224r1, kP224Oid},
    {NID_X9_62_prime256v1, kP256Oid},
    {NID_secp384r1, kP384Oid},
    {NID_secp521r1, kP521Oid},
}};

int nidOfOid(std::span<const uint8_t> oid) {
  for (const KnownCurve& curve : kKnownCurves) {
    if (std::ranges::equal(curve.oid, oid)) return curve.nid;
  }
  return 0;
}

bool isKnownNid(int nid) {
  return std::ranges::any_of(kKnownCurves, [&](const KnownCurve& c) { return c.nid == nid; });
}

bool isEcKey(const EVP_PKEY* key) { return EVP_PKEY_is_a(key, "EC") || EVP_PKEY_is_a(key, "SM2"); }

// The fields of an ECPrivateKey (RFC 5915) that decoding uses.
struct Sec1Fields {
  std::span<const uint8_t> scalar;
  std::optional<std::span<const uint8_t>> curveOid;  // [0], when present
};

// True when an explicitly tagged element holds exactly one BIT STRING,
// whose first byte counts the unused bits of the last (0 to 7).
bool isBitString(const DerElement& tagged) {
  DerReader inner(tagged.content);
  const auto bits = inner.nextIf(der::kBitString);
  return bits && inner.atEnd() && !bits->content.empty() && bits->content.front() < 8;
}

// The fields of a key structure: a SEQUENCE that is all of `der` and opens
// with the INTEGER `version`, read behind that INTEGER. Failures name the
// structure (`what`: "SEC1", "PKCS#8").
Result<DerReader> versionedFields(std::span<const uint8_t> der, uint8_t version,
                                  const std::string& what) {
  const std::string malformed = "malformed " + what + " private key";
  DerReader outer(der);
  const auto sequence = outer.nextIf(der::kSequence);
  if (!sequence) return Failure(malformed);
  if (!outer.atEnd()) return Failure("trailing data after " + what + " private key");
  DerReader fields(sequence->content);
  const auto stated = fields.nextIf(der::kInteger);
  if (!stated) return Failure(malformed);
  if (!std::ranges::equal(stated->content, std::array<uint8_t, 1>{version})) {
    return Failure("unsupported " + what + " version");
  }
  return fields;
}

// Read here rather than by OpenSSL, whose SEC1 decoder checks the stored
// public point (refusing a key whose point is off the curve) and takes any
// version. The public key [1] is stepped over unread.
Result<Sec1Fields> readSec1(std::span<const uint8_t> der) {
  constexpr const char* kMalformed = "malformed SEC1 private key";
  Result<DerReader> opened = versionedFields(der, 1, "SEC1");
  if (!opened) return opened.error();
  DerReader& fields = *opened;
  const auto scalar = fields.nextIf(der::kOctetString);
  if (!scalar || scalar->content.empty()) return Failure(kMalformed);
  Sec1Fields result{scalar->content, std::nullopt};
  if (const auto parameters = fields.nextIf(der::kContext0)) {
    DerReader inner(parameters->content);
    const auto oid = inner.nextIf(der::kObjectIdentifier);
    // Explicit curve parameters are a SEQUENCE here: no named curve.
    if (!oid || !inner.atEnd()) return Failure("unsupported elliptic curve");
    result.curveOid = oid->content;
  }
  if (const auto publicKey = fields.nextIf(der::kContext1); publicKey && !isBitString(*publicKey)) {
    return Failure(kMalformed);
  }
  if (!fields.atEnd()) return Failure(kMalformed);
  return result;
}

// The key of `scalar` on a known curve, when the scalar lies in 1 to n-1.
DecodeResult scalarKey(int nid, std::span<const uint8_t> scalar) {
  if (!isKnownNid(nid)) return Failure("unsupported elliptic curve");
  BignumPtr d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
  const EcGroupPtr group(EC_GROUP_new_by_curve_name(nid));
  if (!d || !group) return Failure(takeOpenSslError("cannot read private scalar"));
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return Failure("invalid private key scalar");
  }
  return ScalarKey{nid, std::move(d)};
}

DecodeResult decodeSec1(std::span<const uint8_t> der) {
  const auto fields = readSec1(der);
  if (!fields) return fields.error();
  if (!fields->curveOid) return Failure("missing elliptic curve parameters");
  return scalarKey(nidOfOid(*fields->curveOid), fields->scalar);
}

// The fields of a PrivateKeyInfo (RFC 5208) that decoding uses.
struct Pkcs8Fields {
  std::span<const uint8_t> algorithm;    // the algorithm's object identifier
  std::optional<DerElement> parameters;  // the algorithm's parameters, when present
  std::span<const uint8_t> privateKey;   // the key's own encoding
};

// Read here rather than by OpenSSL, whose decoder takes BER: indefinite
// and overlong lengths, a constructed OCTET STRING, any version.
// Attributes ([0]) are stepped over unread.
Result<Pkcs8Fields> readPkcs8(std::span<const uint8_t> der) {
  constexpr const char* kMalformed = "malformed PKCS#8 private key";
  Result<DerReader> opened = versionedFields(der, 0, "PKCS#8");
  if (!opened) return opened.error();
  DerReader& fields = *opened;
  const auto algorithmId = fields.nextIf(der::kSequence);
  if (!algorithmId) return Failure(kMalformed);
  DerReader algorithm(algorithmId->content);
  const auto oid = algorithm.nextIf(der::kObjectIdentifier);
  if (!oid) return Failure(kMalformed);
  const std::optional<DerElement> parameters = algorithm.next();
  if (!algorithm.atEnd()) return Failure(kMalformed);
  const auto privateKey = fields.nextIf(der::kOctetString);
  if (!privateKey) return Failure(kMalformed);
  fields.nextIf(der::kContext0);
  if (!fields.atEnd()) return Failure(kMalformed);
  return Pkcs8Fields{oid->content, parameters, privateKey->content};
}

constexpr uint8_t kEcPublicKeyOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

// Whether a well-formed PKCS#8 key of an algorithm other than
// id-ecPublicKey is an EC key all the same (SM2, say), which OpenSSL
// knows; the DER has been checked already.
Result<bool> isOtherEcKey(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  const Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  const EvpPkeyPtr key(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
  if (!key) return Failure(takeOpenSslError("unreadable PKCS#8 private key"));
  return isEcKey(key.get());
}

// A PKCS#8 key: an EC key read as its scalar, nullopt for a valid key of
// another algorithm.
Result<std::optional<ScalarKey>> decodePkcs8(std::span<const uint8_t> der) {
  const auto fields = readPkcs8(der);
  if (!fields) return fields.error();
  if (!std::ranges::equal(fields->algorithm, kEcPublicKeyOid)) {
    const Result<bool> ec = isOtherEcKey(der);
    if (!ec) return ec.error();
    if (*ec) return Failure("unsupported elliptic curve");
    return std::nullopt;  // the caller reports the algorithm
  }
  // Explicit curve parameters are a SEQUENCE here: no named curve.
  if (!fields->parameters || fields->parameters->tag != der::kObjectIdentifier) {
    return Failure("unsupported elliptic curve");
  }
  const int nid = nidOfOid(fields->parameters->content);
  const auto sec1 = readSec1(fields->privateKey);
  if (!sec1) return sec1.error();
  if (sec1->curveOid && nidOfOid(*sec1->curveOid) != nid) {
    return Failure("conflicting elliptic curve parameters");
  }
  DecodeResult key = scalarKey(nid, sec1->scalar);
  if (!key) return key.error();
  return std::move(*key);
}

Failure keyFailure(KeyRole role, std::string message) {
  return Failure(role == KeyRole::kPublisher ? "publisher key " + message : std::move(message));
}

// Neither form reads the body: the publisher's message carries both reasons.
Failure undecodable(KeyRole role, const std::string& sec1Reason, const std::string& pkcs8Reason) {
  if (role == KeyRole::kDeveloper) {
    return Failure("私钥解析失败（既不是 EC PRIVATE KEY 也不是 PKCS#8）");
  }
  return Failure("publisher key 解析失败: " + sec1Reason + " / " + pkcs8Reason);
}

// The public key DER that the proofs of `key` carry: for a P-256 key the
// one form a signer writes (named curve, uncompressed point), however the
// key file encoded it; any other key, which only another kind of proof can
// carry, as OpenSSL encodes it.
Result<Bytes> proofPublicKeyDer(const EVP_PKEY* key) {
  std::array<char, 32> curve{};
  size_t curveLength = 0;
  if (EVP_PKEY_is_a(key, "EC") &&
      EVP_PKEY_get_group_name(key, curve.data(), curve.size(), &curveLength) == 1 &&
      std::string_view(curve.data(), curveLength) == SN_X9_62_prime256v1) {
    std::array<uint8_t, 65> point{};
    size_t pointSize = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                        &pointSize) != 1) {
      return Failure(takeOpenSslError("cannot read public key"));
    }
    return p256PublicKeyDer({point.data(), pointSize});
  }
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) return Failure(takeOpenSslError("SPKI encoding failed"));
  Bytes encoded(der, der + length);
  OPENSSL_free(der);
  return encoded;
}

// The name publicKeyOfPem gives the algorithm of `key`.
std::string algorithmOf(const EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA")) return "RSA";
  std::array<char, 64> curve{};
  size_t curveLength = 0;
  if (EVP_PKEY_is_a(key, "EC") &&
      EVP_PKEY_get_group_name(key, curve.data(), curve.size(), &curveLength) == 1) {
    const std::string name(curve.data(), curveLength);
    const char* nist = EC_curve_nid2nist(OBJ_sn2nid(name.c_str()));
    return nist != nullptr ? nist : name;
  }
  const char* type = EVP_PKEY_get0_type_name(key);
  return type != nullptr ? type : "?";
}

// The public key in a decoded PEM body when it is a SubjectPublicKeyInfo;
// nullopt when it is anything else.
std::optional<Result<PemPublicKey>> publicKeyOfBody(const Bytes& body) {
  const unsigned char* p = body.data();
  const EvpPkeyPtr publicKey(d2i_PUBKEY(nullptr, &p, static_cast<long>(body.size())));
  ERR_clear_error();
  if (!publicKey || p != body.data() + body.size()) return std::nullopt;
  Result<Bytes> der = proofPublicKeyDer(publicKey.get());
  if (!der) return Result<PemPublicKey>(der.error());
  std::string algorithm = algorithmOf(publicKey.get());
  return PemPublicKey{std::move(*der), std::move(algorithm)};
}

}  // namespace

Result<EcKey> readPrivateKeyPem(ByteView text, KeyRole role) {
  std::optional<Bytes> body = firstKeyPemBlock(asText(text));
  if (!body) return keyFailure(role, "不是合法 PEM");
  const ClearOnExit clearBody(*body);
  DecodeResult decoded = decodeSec1(*body);
  if (!decoded) {
    Result<std::optional<ScalarKey>> pkcs8 = decodePkcs8(*body);
    if (!pkcs8) return undecodable(role, decoded.error().message(), pkcs8.error().message());
    if (!*pkcs8) return keyFailure(role, "不是 ECDSA 私钥");
    decoded = std::move(**pkcs8);
  }
  if (decoded->nid != NID_X9_62_prime256v1) {
    return keyFailure(role, std::string("必须是 P-256，实际 ") + EC_curve_nid2nist(decoded->nid));
  }
  Result<EcKey> key = EcKey::fromScalar(decoded->scalar.get());
  if (!key) return undecodable(role, key.error().message(), "");
  return key;
}

std::optional<Result<PemPublicKey>> publicKeyOfPem(ByteView text) {
  std::optional<Bytes> body = firstKeyPemBlock(asText(text));
  if (!body) return std::nullopt;
  const ClearOnExit clearBody(*body);
  return publicKeyOfBody(*body);
}

Result<Sha256Digest> keyHashOfPem(ByteView text) {
  std::optional<Bytes> body = firstKeyPemBlock(asText(text));
  if (!body) return Failure("不是合法 PEM");
  const ClearOnExit clearBody(*body);
  if (std::optional<Result<PemPublicKey>> publicKey = publicKeyOfBody(*body)) {
    if (!*publicKey) return publicKey->error();
    return sha256((*publicKey)->der);
  }
  const Result<EcKey> key = readPrivateKeyPem(text, KeyRole::kDeveloper);
  if (!key) return Failure("既不是公钥也不是 P-256 私钥");
  const Result<Bytes> publicKeyDer = key->publicKeyDer();
  if (!publicKeyDer) return publicKeyDer.error();
  return sha256(*publicKeyDer);
}

}  // namespace crxcore
