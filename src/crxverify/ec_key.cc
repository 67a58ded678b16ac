#include "crxverify/ec_key.h"

#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>

namespace crxverify {
namespace {

using DecodeResult = std::expected<EvpPkeyPtr, std::string>;

constexpr std::array<int, 4> kKnownCurves = {NID_secp224r1, NID_X9_62_prime256v1, NID_secp384r1,
                                             NID_secp521r1};

bool isEcKey(const EVP_PKEY* key) { return EVP_PKEY_is_a(key, "EC") || EVP_PKEY_is_a(key, "SM2"); }

// The curve checks read the key through OpenSSL's EC_KEY view: only that
// view tells a named curve from explicit parameters for keys of both
// forms, and only the legacy call below decodes SEC1 alone, not inside
// PKCS#8.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The curve of an EC key when it is one of the four NIST prime curves named
// by its identifier; 0 for any other curve or for explicit parameters.
int knownCurveNid(const EVP_PKEY* key) {
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
  const EC_GROUP* group = ec != nullptr ? EC_KEY_get0_group(ec) : nullptr;
  if (group == nullptr || (EC_GROUP_get_asn1_flag(group) & OPENSSL_EC_NAMED_CURVE) == 0) return 0;
  const int nid = EC_GROUP_get_curve_name(group);
  return std::find(kKnownCurves.begin(), kKnownCurves.end(), nid) != kKnownCurves.end() ? nid : 0;
}

// True when the private scalar lies in 1 to n-1.
bool scalarInRange(const EVP_PKEY* key) {
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
  const BIGNUM* scalar = EC_KEY_get0_private_key(ec);
  return scalar != nullptr && !BN_is_zero(scalar) && !BN_is_negative(scalar) &&
         BN_cmp(scalar, EC_GROUP_get0_order(EC_KEY_get0_group(ec))) < 0;
}

DecodeResult decodeSec1(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  EC_KEY* ec = d2i_ECPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  if (ec == nullptr) return std::unexpected(takeOpenSslError("malformed SEC1 private key"));
  EvpPkeyPtr key(EVP_PKEY_new());
  if (!key || EVP_PKEY_assign_EC_KEY(key.get(), ec) != 1) {
    EC_KEY_free(ec);
    return std::unexpected(takeOpenSslError("cannot hold EC key"));
  }
  if (p != der.data() + der.size()) return std::unexpected("trailing data after SEC1 private key");
  return key;
}

#pragma GCC diagnostic pop

// What both decoders require of an EC key beyond its syntax.
DecodeResult checkEcKey(EvpPkeyPtr key) {
  if (knownCurveNid(key.get()) == 0) return std::unexpected("unsupported elliptic curve");
  if (!scalarInRange(key.get())) return std::unexpected("invalid private key scalar");
  return key;
}

DecodeResult decodeSec1Key(std::span<const uint8_t> der) {
  DecodeResult key = decodeSec1(der);
  if (!key) return key;
  return checkEcKey(std::move(*key));
}

DecodeResult decodePkcs8(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  const Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!info) return std::unexpected(takeOpenSslError("malformed PKCS#8 private key"));
  if (p != der.data() + der.size())
    return std::unexpected("trailing data after PKCS#8 private key");
  EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (!key) return std::unexpected(takeOpenSslError("unreadable PKCS#8 private key"));
  if (!isEcKey(key.get())) return key;  // the caller reports the algorithm
  return checkEcKey(std::move(key));
}

// A fresh P-256 key from the scalar of `key` alone, so that a stored public
// point that does not belong to the scalar is never used.
Result<EvpPkeyPtr> rebuildFromScalar(const EVP_PKEY* key) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
    return fail(takeOpenSslError("cannot read private scalar"));
  }
  const BignumPtr scalar(raw);
  const EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  const BnCtxPtr bn(BN_CTX_new());
  const EcPointPtr point(group ? EC_POINT_new(group.get()) : nullptr);
  std::array<unsigned char, 65> pub{};
  if (!point || !bn ||
      EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, bn.get()) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(),
                         pub.size(), bn.get()) != pub.size()) {
    return fail(takeOpenSslError("cannot compute public key"));
  }
  const OsslParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1,
                                      0) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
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

std::expected<EcKey, KeyDecodeError> EcKey::decode(std::span<const uint8_t> der) {
  using Problem = KeyDecodeError::Problem;
  DecodeResult decoded = decodeSec1Key(der);
  if (!decoded) {
    std::string sec1Error = std::move(decoded.error());
    decoded = decodePkcs8(der);
    if (!decoded) {
      return std::unexpected(
          KeyDecodeError{Problem::kUndecodable, std::move(sec1Error), decoded.error(), {}});
    }
  }
  const EVP_PKEY* key = decoded->get();
  if (!isEcKey(key)) return std::unexpected(KeyDecodeError{Problem::kNotEcdsa, {}, {}, {}});
  const int nid = knownCurveNid(key);
  if (nid != NID_X9_62_prime256v1) {
    return std::unexpected(KeyDecodeError{Problem::kWrongCurve, {}, {}, EC_curve_nid2nist(nid)});
  }
  Result<EvpPkeyPtr> rebuilt = rebuildFromScalar(key);
  if (!rebuilt) {
    return std::unexpected(
        KeyDecodeError{Problem::kUndecodable, rebuilt.error().message(), {}, {}});
  }
  return EcKey(std::move(*rebuilt));
}

Result<std::vector<uint8_t>> EcKey::sec1Der() const {
  OSSL_ENCODER_CTX* raw =
      OSSL_ENCODER_CTX_new_for_pkey(key_.get(), EVP_PKEY_KEYPAIR, "DER", "type-specific", nullptr);
  unsigned char* data = nullptr;
  size_t len = 0;
  const bool ok = raw != nullptr && OSSL_ENCODER_to_data(raw, &data, &len) == 1;
  OSSL_ENCODER_CTX_free(raw);
  if (!ok) return fail("encode private key: " + takeOpenSslError("SEC1 encoding failed"));
  std::vector<uint8_t> der(data, data + len);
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
  signature.resize(len);
  return signature;
}

}  // namespace crxverify
