/*
 * Makes P-256 keys, encodes them and signs with them, all through OpenSSL. A key comes either from
 * a given scalar or from the random generator, and from then on an EcKey owns it; the encoders and
 * the signer only read it. p256PublicKeyDer needs no key object: it checks a bare point and puts a
 * fixed DER head before it. Failures pass through takeOpenSslError, which also empties the error
 * queue, so one failure does not colour the message of the next.
 */
#include "crxcore/ec_key.h"

#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>

namespace crxcore {
namespace {

// A P-256 key from its scalar alone.
Result<EvpPkeyPtr> keyFromScalar(const BIGNUM* scalar) {
  // A failed allocation is not reported at once: a missing group leaves `point` null, and the one
  // check below covers all three handles.
  const EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  const BnCtxPtr bn(BN_CTX_new());
  const EcPointPtr point(group ? EC_POINT_new(group.get()) : nullptr);
  // One form byte and two coordinates of 32 bytes each.
  std::array<unsigned char, 65> pub{};
  // The scalar stands in the generator's place, so the point becomes scalar times G.
  // EC_POINT_point2oct returns the number of bytes written, 0 on error, and so anything but 65 is
  // a failure.
  if (!point || !bn ||
      EC_POINT_mul(group.get(), point.get(), scalar, nullptr, nullptr, bn.get()) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(),
                         pub.size(), bn.get()) != pub.size()) {
    return Failure(takeOpenSslError("cannot compute public key"));
  }
  // The builder keeps references to `scalar` and `pub` until OSSL_PARAM_BLD_to_param copies them,
  // so both must live until then. The length 0 after the group name makes OpenSSL measure the
  // string itself.
  const OsslParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1,
                                      0) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(),
                                       pub.size()) != 1) {
    return Failure(takeOpenSslError("cannot build key parameters"));
  }
  // This block holds a copy of the private scalar; its handle clears the values before freeing
  // them, on the error path too.
  const OsslParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // Null on entry makes EVP_PKEY_fromdata create a new key, which belongs to this function until
  // the handle at the end takes it.
  EVP_PKEY* built = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &built, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return Failure(takeOpenSslError("cannot build key"));
  }
  return EvpPkeyPtr(built);
}

// A P-256 SubjectPublicKeyInfo up to its point: the SEQUENCE, the
// algorithm (id-ecPublicKey with the curve prime256v1) and the head of the
// BIT STRING that holds the 65-byte uncompressed point.
constexpr std::array<uint8_t, 26> kP256SpkiHead = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

}  // namespace

Result<EcKey> EcKey::fromScalar(const BIGNUM* scalar) {
  Result<EvpPkeyPtr> key = keyFromScalar(scalar);
  if (!key) return key.error();
  return EcKey(std::move(*key));
}

// OpenSSL makes the scalar and its public point together here, so the parameter block that
// fromScalar needs is not used.
Result<EcKey> EcKey::generate() {
  EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return Failure("generate key: " + takeOpenSslError("key generation failed"));
  return EcKey(std::move(key));
}

// "type-specific" selects the SEC1 structure instead of PKCS#8. With `data` null the encoder
// allocates the output itself, and it has to be released here.
Result<std::vector<uint8_t>> EcKey::sec1Der() const {
  OSSL_ENCODER_CTX* raw =
      OSSL_ENCODER_CTX_new_for_pkey(key_.get(), EVP_PKEY_KEYPAIR, "DER", "type-specific", nullptr);
  unsigned char* data = nullptr;
  size_t len = 0;
  const bool ok = raw != nullptr && OSSL_ENCODER_to_data(raw, &data, &len) == 1;
  // Freed before the result is looked at, so that both paths release it; null is accepted.
  OSSL_ENCODER_CTX_free(raw);
  if (!ok) return Failure("encode private key: " + takeOpenSslError("SEC1 encoding failed"));
  std::vector<uint8_t> der(data, data + len);
  // The buffer held the private scalar, so it is wiped and not just freed. The returned vector
  // holds it as well, and wiping that falls to the caller.
  OPENSSL_clear_free(data, len);
  return der;
}

// i2d_PUBKEY allocates the buffer because `data` is null. It holds nothing secret, so a plain free
// is enough.
Result<std::vector<uint8_t>> EcKey::publicKeyDer() const {
  unsigned char* data = nullptr;
  const int len = i2d_PUBKEY(key_.get(), &data);
  if (len <= 0) return Failure("encode public key: " + takeOpenSslError("SPKI encoding failed"));
  std::vector<uint8_t> der(data, data + len);
  OPENSSL_free(data);
  return der;
}

// The digest is signed as given, with no further hashing. The first EVP_PKEY_sign call, without a
// buffer, only asks for the largest possible size; the second one signs.
Result<std::vector<uint8_t>> EcKey::signDigest(const Sha256Digest& digest) const {
  const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) != 1) {
    return Failure("ecdsa sign: " + takeOpenSslError("signing failed"));
  }
  std::vector<uint8_t> signature(len);
  if (EVP_PKEY_sign(ctx.get(), signature.data(), &len, digest.data(), digest.size()) != 1) {
    return Failure("ecdsa sign: " + takeOpenSslError("signing failed"));
  }
  // The DER length varies with the two integers in it: at most 72 bytes on P-256, often 70 or 71.
  // Without the cut, stray zero bytes would follow the signature.
  signature.resize(len);
  return signature;
}

Result<std::vector<uint8_t>> p256PublicKeyDer(std::span<const uint8_t> point) {
  const EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  const EcPointPtr decoded(group ? EC_POINT_new(group.get()) : nullptr);
  std::array<unsigned char, 65> uncompressed{};
  // Decoding refuses coordinates that are off the curve. The single zero byte that encodes the
  // point at infinity does decode, but is written back as 1 byte instead of 65 and so fails here
  // as well.
  if (!decoded ||
      EC_POINT_oct2point(group.get(), decoded.get(), point.data(), point.size(), nullptr) != 1 ||
      EC_POINT_point2oct(group.get(), decoded.get(), POINT_CONVERSION_UNCOMPRESSED,
                         uncompressed.data(), uncompressed.size(),
                         nullptr) != uncompressed.size()) {
    return Failure("encode public key: " + takeOpenSslError("not a point on P-256"));
  }
  // 26 bytes of head and 65 of point make the 91 bytes.
  std::vector<uint8_t> der(kP256SpkiHead.begin(), kP256SpkiHead.end());
  der.insert(der.end(), uncompressed.begin(), uncompressed.end());
  return der;
}

}  // namespace crxcore
