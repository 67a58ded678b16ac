/*
 * Makes private keys as PEM through OpenSSL, and bends some of them by decoding the PEM to DER,
 * patching bytes at fixed places and wrapping the result again. Each generator makes a new key, so
 * the returned text is the one link to it: the functions that sign or give a public key parse that
 * text afresh. A failed check ends the process, while verifyEcdsaSha256 answers false.
 */
#include "tests/support/test_keys.h"

#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <regex>

namespace testkeys {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Aborts the whole test process, not just the running test, so callers go on without handling
// errors themselves.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test key helper failed: %s\n", what);
    std::abort();
  }
}

Pkey generate(const char* type, const std::string& curve = "") {
  // The curve is a variadic argument that OpenSSL reads for "EC" only; a type such as ED25519
  // takes none, so an empty curve leaves it out.
  EVP_PKEY* key = curve.empty() ? EVP_PKEY_Q_keygen(nullptr, nullptr, type)
                                : EVP_PKEY_Q_keygen(nullptr, nullptr, type, curve.c_str());
  check(key != nullptr, "keygen");
  return Pkey(key);
}

Pkey generateRsa() {
  // The bit count passes through a variadic call, where nothing converts it: OpenSSL reads a
  // size_t, so a plain int would be undefined behaviour.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
  check(key != nullptr, "rsa keygen");
  return Pkey(key);
}

// `structure` picks the layout: "PrivateKeyInfo" gives PKCS#8, "type-specific" gives the key
// type's own form, SEC1 for EC and PKCS#1 for RSA. Without `cipher` the key is written
// unencrypted.
std::string encode(EVP_PKEY* key, const char* format, const char* structure,
                   const char* cipher = nullptr) {
  OSSL_ENCODER_CTX* ctx =
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, format, structure, nullptr);
  check(ctx != nullptr, "encoder");
  if (cipher != nullptr) {
    check(OSSL_ENCODER_CTX_set_cipher(ctx, cipher, nullptr) == 1, "cipher");
    check(
        OSSL_ENCODER_CTX_set_passphrase(ctx, reinterpret_cast<const unsigned char*>("pw"), 2) == 1,
        "passphrase");
  }
  unsigned char* data = nullptr;
  size_t len = 0;
  // With `data` null on entry OpenSSL allocates the buffer, which is why it is copied and then
  // released with OPENSSL_free.
  check(OSSL_ENCODER_to_data(ctx, &data, &len) == 1, "encode");
  OSSL_ENCODER_CTX_free(ctx);
  std::string out(reinterpret_cast<char*>(data), len);
  OPENSSL_free(data);
  return out;
}

// Writes `label` as given, without comparing it to the DER, so a patched or mislabelled body can
// be wrapped too.
std::string pemOf(const char* label, const std::vector<uint8_t>& der) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(PEM_write_bio(bio, label, "", der.data(), static_cast<long>(der.size())) > 0, "pem");
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the copy has to be made before BIO_free.
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::vector<uint8_t> publicKeyDer(EVP_PKEY* key) {
  unsigned char* data = nullptr;
  const int len = i2d_PUBKEY(key, &data);
  check(len > 0, "i2d_PUBKEY");
  std::vector<uint8_t> out(data, data + len);
  OPENSSL_free(data);
  return out;
}

}  // namespace

std::string ecSec1Pem(const std::string& curve) {
  return encode(generate("EC", curve).get(), "PEM", "type-specific");
}

std::string ecPkcs8Pem(const std::string& curve) {
  return encode(generate("EC", curve).get(), "PEM", "PrivateKeyInfo");
}

std::string ecExplicitParamsPem() {
  Pkey key = generate("EC", "P-256");
  // The setting stays on the key object and takes effect when the encoder writes the parameters,
  // so it must come before encode().
  check(EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_ENCODING,
                                       OSSL_PKEY_EC_ENCODING_EXPLICIT) == 1,
        "explicit");
  return encode(key.get(), "PEM", "type-specific");
}

std::string ecEncryptedSec1Pem() {
  return encode(generate("EC", "P-256").get(), "PEM", "type-specific", "AES-128-CBC");
}

MismatchedKey ecMismatchedPublicKeyPem() {
  Pkey a = generate("EC", "P-256");
  Pkey b = generate("EC", "P-256");
  std::vector<uint8_t> der = pemBody(encode(a.get(), "PEM", "type-specific"));
  const std::vector<uint8_t> other = pemBody(encode(b.get(), "PEM", "type-specific"));
  // Pins the layout that the copy below relies on: 2 bytes of SEQUENCE header, 3 of version, 34 of
  // scalar, 12 of curve name and 70 of public key make 121, the last 64 being the point.
  check(der.size() == 121 && other.size() == 121, "sec1 size");
  std::copy(other.end() - 64, other.end(), der.end() - 64);  // the point's X and Y
  // The public key comes from `a`, whose scalar is still in the patched DER; only the stored point
  // is that of `b`.
  return {pemOf("EC PRIVATE KEY", der), publicKeyDer(a.get())};
}

MismatchedKey ecOffCurvePublicKeyPem(bool pkcs8) {
  Pkey key = generate("EC", "P-256");
  const char* structure = pkcs8 ? "PrivateKeyInfo" : "type-specific";
  std::vector<uint8_t> der = pemBody(encode(key.get(), "PEM", structure));
  // Flipping a bit keeps all DER lengths valid. It moves Y by one, and a given X has at most two Y
  // values on the curve.
  der.back() ^= 1;  // both forms end with the stored point's last byte
  return {pemOf(pkcs8 ? "PRIVATE KEY" : "EC PRIVATE KEY", der), publicKeyDer(key.get())};
}

std::string ecSec1VersionPem(uint8_t version) {
  std::vector<uint8_t> der = pemBody(ecSec1Pem("P-256"));
  der[4] = version;  // 30 77 02 01 <version>
  return pemOf("EC PRIVATE KEY", der);
}

// Valid scalars run from 1 to the order minus 1, so the two choices lie just outside either end.
// The stored public key stays that of the generated scalar.
std::string ecScalarPem(bool useOrder) {
  std::vector<uint8_t> der = pemBody(ecSec1Pem("P-256"));
  static constexpr uint8_t kOrder[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84,
                                         0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
  // SEC1 layout: 30 77 02 01 01 04 20, then the 32-byte scalar.
  for (size_t i = 0; i < 32; ++i) der[7 + i] = useOrder ? kOrder[i] : 0;
  return pemOf("EC PRIVATE KEY", der);
}

std::string rsaPkcs8Pem() { return encode(generateRsa().get(), "PEM", "PrivateKeyInfo"); }

std::string rsaPkcs1Pem() { return encode(generateRsa().get(), "PEM", "type-specific"); }

std::string ed25519Pkcs8Pem() { return encode(generate("ED25519").get(), "PEM", "PrivateKeyInfo"); }

// Reads the first block and drops its label and header lines. Nothing is decrypted: the body of an
// encrypted key comes back as ciphertext.
std::vector<uint8_t> pemBody(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  check(PEM_read_bio(bio, &name, &header, &data, &len) == 1, "PEM_read_bio");
  std::vector<uint8_t> out(data, data + len);
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  BIO_free(bio);
  return out;
}

std::vector<uint8_t> publicKeyDerOfPem(const std::string& pem) {
  const std::vector<uint8_t> der = pemBody(pem);  // whatever the label
  const unsigned char* p = der.data();
  // The parser works out the key type from the DER itself and moves `p` past what it read, hence a
  // pointer apart from `der`.
  Pkey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  check(key != nullptr, "d2i_AutoPrivateKey");
  return publicKeyDer(key.get());
}

std::vector<uint8_t> compressedPublicKeyDer(const std::string& pem) {
  const std::vector<uint8_t> der = pemBody(pem);
  const unsigned char* p = der.data();
  Pkey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  check(key != nullptr, "d2i_AutoPrivateKey");
  // Makes i2d_PUBKEY write the point as a parity byte and X: 33 bytes on P-256 instead of 65.
  check(EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_COMPRESSED) == 1,
        "compressed");
  return publicKeyDer(key.get());
}

std::string relabel(const std::string& pem, const std::string& label) {
  static const std::regex kLine("-----(BEGIN|END) [^-]*-----");
  // $1 keeps BEGIN or END. A `$` in `label` would itself be read as replacement syntax.
  return std::regex_replace(pem, kLine, "-----$1 " + label + "-----");
}

std::vector<uint8_t> signSha256(const std::string& pem, const std::vector<uint8_t>& message) {
  const std::vector<uint8_t> der = pemBody(pem);
  const unsigned char* p = der.data();
  Pkey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  check(key != nullptr, "d2i_AutoPrivateKey");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  // With a null buffer the call only reports the largest size a signature can have.
  check(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length, message.data(), message.size()) == 1,
        "sign size");
  std::vector<uint8_t> signature(length);
  check(EVP_DigestSign(ctx, signature.data(), &length, message.data(), message.size()) == 1,
        "sign");
  // A DER ECDSA signature varies in length, as its integers do, so it may be shorter than the size
  // first reported; the unused tail is cut off.
  signature.resize(length);
  EVP_MD_CTX_free(ctx);
  return signature;
}

bool verifyEcdsaSha256(const std::vector<uint8_t>& publicKeyDer,
                       const std::vector<uint8_t>& message, const std::vector<uint8_t>& signature) {
  const unsigned char* p = publicKeyDer.data();
  Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(publicKeyDer.size())));
  // A key that does not parse gives false, the same answer as a signature that does not match.
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace testkeys
