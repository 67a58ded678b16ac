/*
 * Reads DER private keys, makes new ones, and exports and signs with them through OpenSSL.
 * decode() tries the SEC1 form and then PKCS#8; for EC keys both use readSec1() for the fields and
 * scalarKey() for the curve and range checks, and keyFromScalar() builds the key pair from the
 * resulting number. The decoders know four curves although decode() returns P-256 keys only, so a
 * key on one of the other three is refused with its curve's name.
 */
#include "crxverify/ec_key.h"

#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>
#include <optional>

#include "crxverify/der.h"

namespace crxverify {
namespace {

// A private key as both forms come to it: the curve and the scalar. The
// public key is computed from the scalar later; a stored one is never read.
struct ScalarKey {
  int nid = 0;
  BignumPtr scalar;
};

using DecodeResult = std::expected<ScalarKey, std::string>;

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
  // This is NID_undef, which no table entry has, so scalarKey() refuses the curve.
  return 0;
}

bool isKnownNid(int nid) {
  return std::ranges::any_of(kKnownCurves, [&](const KnownCurve& c) { return c.nid == nid; });
}

// OpenSSL can give SM2 keys a type name of their own, so asking for "EC" alone would miss them.
bool isEcKey(const EVP_PKEY* key) { return EVP_PKEY_is_a(key, "EC") || EVP_PKEY_is_a(key, "SM2"); }

// The fields of an ECPrivateKey (RFC 5915) that decoding uses.
struct Sec1Fields {
  std::span<const uint8_t> scalar;
  std::optional<std::span<const uint8_t>> curveOid;  // [0], when present
};

// Read here rather than by OpenSSL, whose SEC1 decoder checks the stored
// public point (refusing a key whose point is off the curve) and takes any
// version. The public key [1] is stepped over unread.
std::expected<Sec1Fields, std::string> readSec1(std::span<const uint8_t> der) {
  constexpr const char* kMalformed = "malformed SEC1 private key";
  DerReader outer(der);
  const auto sequence = outer.nextIf(der::kSequence);
  if (!sequence) return std::unexpected(kMalformed);
  if (!outer.atEnd()) return std::unexpected("trailing data after SEC1 private key");
  DerReader fields(sequence->content);
  const auto version = fields.nextIf(der::kInteger);
  if (!version) return std::unexpected(kMalformed);
  // The content must be the single byte 1; 00 01 is refused too, though it has the same value.
  if (!std::ranges::equal(version->content, std::array<uint8_t, 1>{1})) {
    return std::unexpected("unsupported SEC1 version");
  }
  const auto scalar = fields.nextIf(der::kOctetString);
  if (!scalar || scalar->content.empty()) return std::unexpected(kMalformed);
  Sec1Fields result{scalar->content, std::nullopt};
  if (const auto parameters = fields.nextIf(der::kContext0)) {
    DerReader inner(parameters->content);
    const auto oid = inner.nextIf(der::kObjectIdentifier);
    // Explicit curve parameters are a SEQUENCE here: no named curve.
    if (!oid || !inner.atEnd()) return std::unexpected("unsupported elliptic curve");
    result.curveOid = oid->content;
  }
  fields.nextIf(der::kContext1);
  if (!fields.atEnd()) return std::unexpected(kMalformed);
  return result;
}

// The key of `scalar` on a known curve, when the scalar lies in 1 to n-1.
DecodeResult scalarKey(int nid, std::span<const uint8_t> scalar) {
  if (!isKnownNid(nid)) return std::unexpected("unsupported elliptic curve");
  // Read as an unsigned big-endian number, so leading zeros do not matter: 00 05 and 05 both give
  // 5.
  BignumPtr d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
  const EcGroupPtr group(EC_GROUP_new_by_curve_name(nid));
  if (!d || !group) return std::unexpected(takeOpenSslError("cannot read private scalar"));
  // Zero would put the public key at the point at infinity, and d + n would give the same public
  // key as d, so n - 1 is the largest scalar taken.
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return std::unexpected("invalid private key scalar");
  }
  return ScalarKey{nid, std::move(d)};
}

DecodeResult decodeSec1(std::span<const uint8_t> der) {
  const auto fields = readSec1(der);
  if (!fields) return std::unexpected(fields.error());
  // A SEC1 key on its own has no other place to name its curve; inside PKCS#8 the field may be
  // absent, as the algorithm identifier names it.
  if (!fields->curveOid) return std::unexpected("missing elliptic curve parameters");
  return scalarKey(nidOfOid(*fields->curveOid), fields->scalar);
}

// A PKCS#8 key: an EC key read as its scalar, nullopt for a valid key of
// another algorithm.
std::expected<std::optional<ScalarKey>, std::string> decodePkcs8(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  const Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!info) return std::unexpected(takeOpenSslError("malformed PKCS#8 private key"));
  // d2i moved `p` just past the structure it read, so any distance left to the end is extra bytes.
  if (p != der.data() + der.size())
    return std::unexpected("trailing data after PKCS#8 private key");
  const ASN1_OBJECT* algorithm = nullptr;
  const unsigned char* body = nullptr;
  int bodySize = 0;
  const X509_ALGOR* algorithmId = nullptr;
  // These pointers lead into `info` and are not freed here. The scalar view read from `body` below
  // also depends on `info` until scalarKey() has made a BIGNUM of it.
  if (PKCS8_pkey_get0(&algorithm, &body, &bodySize, &algorithmId, info.get()) != 1) {
    return std::unexpected(takeOpenSslError("unreadable PKCS#8 private key"));
  }
  if (OBJ_obj2nid(algorithm) != NID_X9_62_id_ecPublicKey) {
    // Parsed in full to tell a readable key of another kind, such as RSA, from a broken one, which
    // is an error and not nullopt.
    const EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
    if (!key) return std::unexpected(takeOpenSslError("unreadable PKCS#8 private key"));
    if (isEcKey(key.get())) return std::unexpected("unsupported elliptic curve");
    return std::nullopt;  // the caller reports the algorithm
  }
  int parameterType = 0;
  const void* parameter = nullptr;
  X509_ALGOR_get0(nullptr, &parameterType, &parameter, algorithmId);
  if (parameterType != V_ASN1_OBJECT) return std::unexpected("unsupported elliptic curve");
  const int nid = OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(parameter));
  const auto fields = readSec1({body, static_cast<size_t>(bodySize)});
  if (!fields) return std::unexpected(fields.error());
  // The inner curve may be left out, but must agree when present: P-256 outside with P-384 inside
  // fails.
  if (fields->curveOid && nidOfOid(*fields->curveOid) != nid) {
    return std::unexpected("conflicting elliptic curve parameters");
  }
  DecodeResult key = scalarKey(nid, fields->scalar);
  if (!key) return std::unexpected(key.error());
  return std::move(*key);
}

// A P-256 key from its scalar alone.
Result<EvpPkeyPtr> keyFromScalar(const BIGNUM* scalar) {
  const EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  const BnCtxPtr bn(BN_CTX_new());
  const EcPointPtr point(group ? EC_POINT_new(group.get()) : nullptr);
  // Uncompressed form: one byte 04, then X and Y of 32 bytes each, 1 + 32 + 32 = 65.
  std::array<unsigned char, 65> pub{};
  // With no second point given, EC_POINT_mul() yields the scalar times the generator, which is the
  // public key. A null group leaves `point` null, so the first test covers both.
  if (!point || !bn ||
      EC_POINT_mul(group.get(), point.get(), scalar, nullptr, nullptr, bn.get()) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(),
                         pub.size(), bn.get()) != pub.size()) {
    return fail(takeOpenSslError("cannot compute public key"));
  }
  const OsslParamBldPtr bld(OSSL_PARAM_BLD_new());
  // The builder refers to `scalar` and `pub` without copying them, so both must stay unchanged
  // until OSSL_PARAM_BLD_to_param(). The length 0 has OpenSSL measure the string itself.
  if (!bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1,
                                      0) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(),
                                       pub.size()) != 1) {
    return fail(takeOpenSslError("cannot build key parameters"));
  }
  const OsslParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* built = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &built, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return fail(takeOpenSslError("cannot build key"));
  }
  return EvpPkeyPtr(built);
}

}  // namespace

Result<EcKey> EcKey::generate() {
  EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return fail("generate key: " + takeOpenSslError("key generation failed"));
  return EcKey(std::move(key));
}

// When both forms fail, both messages are returned, as either form may have been meant; when
// PKCS#8 succeeds, the SEC1 error is dropped.
std::expected<EcKey, KeyDecodeError> EcKey::decode(std::span<const uint8_t> der) {
  using Problem = KeyDecodeError::Problem;
  DecodeResult decoded = decodeSec1(der);
  if (!decoded) {
    auto pkcs8 = decodePkcs8(der);
    if (!pkcs8) {
      return std::unexpected(
          KeyDecodeError{Problem::kUndecodable, std::move(decoded.error()), pkcs8.error(), {}});
    }
    if (!*pkcs8) return std::unexpected(KeyDecodeError{Problem::kNotEcdsa, {}, {}, {}});
    decoded = std::move(**pkcs8);
  }
  if (decoded->nid != NID_X9_62_prime256v1) {
    // scalarKey() lets only the table's curves through, and each has a NIST name, such as P-384,
    // so EC_curve_nid2nist() does not return null here.
    return std::unexpected(
        KeyDecodeError{Problem::kWrongCurve, {}, {}, EC_curve_nid2nist(decoded->nid)});
  }
  Result<EvpPkeyPtr> key = keyFromScalar(decoded->scalar.get());
  if (!key) {
    return std::unexpected(KeyDecodeError{Problem::kUndecodable, key.error().message(), {}, {}});
  }
  return EcKey(std::move(*key));
}

Result<std::vector<uint8_t>> EcKey::sec1Der() const {
  // For an EC key pair, "type-specific" DER is the SEC1 ECPrivateKey, the form that decodeSec1()
  // reads.
  OSSL_ENCODER_CTX* raw =
      OSSL_ENCODER_CTX_new_for_pkey(key_.get(), EVP_PKEY_KEYPAIR, "DER", "type-specific", nullptr);
  unsigned char* data = nullptr;
  size_t len = 0;
  const bool ok = raw != nullptr && OSSL_ENCODER_to_data(raw, &data, &len) == 1;
  OSSL_ENCODER_CTX_free(raw);
  if (!ok) return fail("encode private key: " + takeOpenSslError("SEC1 encoding failed"));
  std::vector<uint8_t> der(data, data + len);
  // Wiped as it is freed, because it holds the private key; publicKeyDer() needs only a plain
  // free.
  OPENSSL_clear_free(data, len);
  return der;
}

Result<std::vector<uint8_t>> EcKey::publicKeyDer() const {
  unsigned char* data = nullptr;
  const int len = i2d_PUBKEY(key_.get(), &data);
  if (len <= 0) return fail("encode public key: " + takeOpenSslError("SPKI encoding failed"));
  std::vector<uint8_t> der(data, data + len);
  OPENSSL_free(data);
  return der;
}

// Signs the digest as given, without hashing it again, and returns the DER form of ECDSA's r and
// s.
Result<std::vector<uint8_t>> EcKey::signDigest(const Sha256Digest& digest) const {
  const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) != 1) {
    return fail("ecdsa sign: " + takeOpenSslError("signing failed"));
  }
  std::vector<uint8_t> signature(len);
  if (EVP_PKEY_sign(ctx.get(), signature.data(), &len, digest.data(), digest.size()) != 1) {
    return fail("ecdsa sign: " + takeOpenSslError("signing failed"));
  }
  // The sizing call gave only an upper bound, 72 bytes for P-256 (2 + 2 * 35). r and s often
  // encode shorter, say to 70 in all, and the unused end is cut off.
  signature.resize(len);
  return signature;
}

}  // namespace crxverify
