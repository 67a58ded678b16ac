#include "crxcore/private_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crxcore/pem.h"
#include "tests/support/test_keys.h"

namespace crxcore {
namespace {

constexpr const char* kNotPem = "不是合法 PEM";
constexpr const char* kNeither = "私钥解析失败（既不是 EC PRIVATE KEY 也不是 PKCS#8）";
constexpr const char* kNotEcdsa = "不是 ECDSA 私钥";

// The public key DER of a parsed key file, or the failure message.
std::string parseOutcome(const std::string& pem, std::vector<uint8_t>* publicKeyDer = nullptr,
                         KeyRole role = KeyRole::kDeveloper) {
  const auto key = readPrivateKeyPem(asBytes(pem), role);
  if (!key) return key.error().message();
  const auto der = key->publicKeyDer();
  if (!der) return "public key DER failed: " + der.error().message();
  if (publicKeyDer != nullptr) *publicKeyDer = *der;
  return "ok";
}

TEST(ReadPrivateKeyPem, AcceptsP256InEveryForm) {
  struct Case {
    const char* name;
    std::string pem;
    const std::string& original;  // the key file as OpenSSL wrote it
  };
  const std::string sec1 = testkeys::ecSec1Pem("P-256");
  const std::string pkcs8 = testkeys::ecPkcs8Pem("P-256");
  const Case cases[] = {
      {"SEC1", sec1, sec1},
      {"PKCS#8", pkcs8, pkcs8},
      {"SEC1 under another label", testkeys::relabel(sec1, "WHATEVER"), sec1},
      {"PKCS#8 under the SEC1 label", testkeys::relabel(pkcs8, "EC PRIVATE KEY"), pkcs8},
      {"text around the block", "comment\n" + sec1 + "more text\n", sec1},
      {"broken block, then a good one", "-----BEGIN EC PRIVATE KEY-----\nAAAA\n" + sec1, sec1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> der;
    EXPECT_EQ(parseOutcome(c.pem, &der), "ok") << c.name;
    EXPECT_EQ(der, testkeys::publicKeyDerOfPem(c.original)) << c.name;
    EXPECT_EQ(der.size(), 91u) << c.name;
  }
}

TEST(ReadPrivateKeyPem, RejectsWithTheFourMessages) {
  struct Case {
    const char* name;
    std::string pem;
    std::string message;
  };
  const Case cases[] = {
      {"empty file", "", kNotPem},
      {"text without PEM", "hello world\n", kNotPem},
      {"cut-off block", "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n", kNotPem},
      {"garbage body", "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n",
       kNeither},
      {"encrypted SEC1", testkeys::ecEncryptedSec1Pem(), kNeither},
      {"secp256k1 SEC1", testkeys::ecSec1Pem("secp256k1"), kNeither},
      {"secp256k1 PKCS#8", testkeys::ecPkcs8Pem("secp256k1"), kNeither},
      {"brainpool SEC1", testkeys::ecSec1Pem("brainpoolP256r1"), kNeither},
      {"explicit curve parameters", testkeys::ecExplicitParamsPem(), kNeither},
      {"zero scalar", testkeys::ecScalarPem(false), kNeither},
      {"scalar equal to the order", testkeys::ecScalarPem(true), kNeither},
      {"RSA PKCS#1", testkeys::rsaPkcs1Pem(), kNeither},
      {"SEC1 version 2", testkeys::ecSec1VersionPem(2), kNeither},
      {"SEC1 version 0", testkeys::ecSec1VersionPem(0), kNeither},
      {"RSA PKCS#8", testkeys::rsaPkcs8Pem(), kNotEcdsa},
      {"Ed25519 PKCS#8", testkeys::ed25519Pkcs8Pem(), kNotEcdsa},
      {"P-384 SEC1", testkeys::ecSec1Pem("P-384"), "必须是 P-256，实际 P-384"},
      {"P-384 PKCS#8", testkeys::ecPkcs8Pem("P-384"), "必须是 P-256，实际 P-384"},
      {"P-224 SEC1", testkeys::ecSec1Pem("P-224"), "必须是 P-256，实际 P-224"},
      {"P-521 PKCS#8", testkeys::ecPkcs8Pem("P-521"), "必须是 P-256，实际 P-521"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseOutcome(c.pem), c.message) << c.name;
}

TEST(ReadPrivateKeyPem, PublicKeyFollowsTheScalar) {
  const struct {
    const char* name;
    testkeys::MismatchedKey key;
  } cases[] = {
      {"another point", testkeys::ecMismatchedPublicKeyPem()},
      {"SEC1, point off the curve", testkeys::ecOffCurvePublicKeyPem(false)},
      {"PKCS#8, point off the curve", testkeys::ecOffCurvePublicKeyPem(true)},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> der;
    ASSERT_EQ(parseOutcome(c.key.pem, &der), "ok") << c.name;
    EXPECT_EQ(der, c.key.scalarPublicKeyDer) << c.name;
  }
}

TEST(KeyHashOfPem, HashesTheKeyAsItsProofsCarryIt) {
  const std::string p256 = testkeys::ecSec1Pem("P-256");
  const std::vector<uint8_t> p256Der = testkeys::publicKeyDerOfPem(p256);
  const std::vector<uint8_t> rsaDer = testkeys::publicKeyDerOfPem(testkeys::rsaPkcs8Pem());
  const struct {
    const char* name;
    std::string pem;
    std::vector<uint8_t> hashed;
  } cases[] = {
      {"P-256 private key", p256, p256Der},
      {"P-256 public key", encodePem("PUBLIC KEY", p256Der), p256Der},
      {"P-256 public key, compressed point",
       encodePem("PUBLIC KEY", testkeys::compressedPublicKeyDer(p256)), p256Der},
      {"RSA public key", encodePem("PUBLIC KEY", rsaDer), rsaDer},
  };
  for (const auto& c : cases) {
    const auto hash = keyHashOfPem(asBytes(c.pem));
    ASSERT_TRUE(hash.has_value()) << c.name << ": " << hash.error().message();
    EXPECT_EQ(*hash, sha256(c.hashed)) << c.name;
  }
  EXPECT_EQ(keyHashOfPem(asBytes(std::string("text"))).error().message(), kNotPem);
  EXPECT_EQ(keyHashOfPem(asBytes(testkeys::ecSec1Pem("P-384"))).error().message(),
            "既不是公钥也不是 P-256 私钥");
}

// A public key PEM gives its key as proofs carry it and names its kind;
// a private key or a text is no public key.
TEST(PublicKeyOfPem, NamesTheKindOfKey) {
  const std::string p256 = testkeys::ecSec1Pem("P-256");
  const std::vector<uint8_t> p256Der = testkeys::publicKeyDerOfPem(p256);
  const std::vector<uint8_t> rsaDer = testkeys::publicKeyDerOfPem(testkeys::rsaPkcs8Pem());
  const std::vector<uint8_t> p384Der = testkeys::publicKeyDerOfPem(testkeys::ecSec1Pem("P-384"));
  const std::vector<uint8_t> edDer = testkeys::publicKeyDerOfPem(testkeys::ed25519Pkcs8Pem());
  const struct {
    std::string pem;
    std::vector<uint8_t> der;
    const char* algorithm;
  } cases[] = {
      {encodePem("PUBLIC KEY", testkeys::compressedPublicKeyDer(p256)), p256Der, "P-256"},
      {encodePem("PUBLIC KEY", rsaDer), rsaDer, "RSA"},
      {encodePem("PUBLIC KEY", p384Der), p384Der, "P-384"},
      {encodePem("PUBLIC KEY", edDer), edDer, "ED25519"},
  };
  for (const auto& c : cases) {
    const auto key = publicKeyOfPem(asBytes(c.pem));
    ASSERT_TRUE(key.has_value()) << c.algorithm;
    ASSERT_TRUE(key->has_value()) << c.algorithm << ": " << key->error().message();
    EXPECT_EQ((*key)->der, c.der) << c.algorithm;
    EXPECT_EQ((*key)->algorithm, c.algorithm);
  }
  EXPECT_FALSE(publicKeyOfPem(asBytes(p256)).has_value());
  EXPECT_FALSE(publicKeyOfPem(asBytes(std::string("text"))).has_value());
}

// DER of a key with one thing changed: pieces to forge encodings from.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One DER element, its length in the shortest form (contents below 64 KiB).
std::vector<uint8_t> element(uint8_t tag, const std::vector<uint8_t>& content) {
  const size_t n = content.size();
  std::vector<uint8_t> head = {tag};
  if (n < 0x80) {
    head.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    head.insert(head.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    head.insert(head.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  return concat({head, content});
}

std::string pemOf(const std::vector<uint8_t>& der) { return encodePem("PRIVATE KEY", der); }

// Keys are read as DER, strictly: what a BER reader would also take is refused.
TEST(ReadPrivateKeyPem, TakesOnlyStrictDer) {
  // OpenSSL writes a P-256 PrivateKeyInfo as 30 81 87, version 02 01 00, the
  // 21-byte algorithm, then 04 6D and a SEC1 key without [0].
  const std::vector<uint8_t> pkcs8 = testkeys::pemBody(testkeys::ecPkcs8Pem("P-256"));
  ASSERT_EQ(pkcs8.size(), 138u);
  const std::vector<uint8_t> version(pkcs8.begin() + 3, pkcs8.begin() + 6);
  const std::vector<uint8_t> algorithm(pkcs8.begin() + 6, pkcs8.begin() + 27);
  const std::vector<uint8_t> sec1(pkcs8.begin() + 29, pkcs8.end());
  const std::vector<uint8_t> privateKey = element(0x04, sec1);
  // The SEC1 key's [1] (A1 44) holding an OCTET STRING where the BIT STRING belongs.
  std::vector<uint8_t> sec1OctetPoint = sec1;
  ASSERT_EQ(sec1OctetPoint[39], 0xA1);
  sec1OctetPoint[41] = 0x04;
  std::vector<uint8_t> fullSec1 = testkeys::pemBody(testkeys::ecSec1Pem("P-256"));
  ASSERT_EQ(fullSec1[51], 0xA1);
  fullSec1[53] = 0x04;

  const auto outer = [](const std::vector<uint8_t>& content) { return element(0x30, content); };
  const struct {
    const char* name;
    std::vector<uint8_t> der;
    std::string outcome;
  } cases[] = {
      {"PKCS#8 as written", pkcs8, "ok"},
      {"PKCS#8 rebuilt from its parts", outer(concat({version, algorithm, privateKey})), "ok"},
      {"PKCS#8 with attributes", outer(concat({version, algorithm, privateKey, element(0xA0, {})})),
       "ok"},
      {"PKCS#8, indefinite length",
       concat({{0x30, 0x80}, version, algorithm, privateKey, {0x00, 0x00}}), kNeither},
      {"PKCS#8, length not in its shortest form",
       concat({{0x30, 0x82, 0x00, 0x87}, version, algorithm, privateKey}), kNeither},
      {"PKCS#8, constructed OCTET STRING",
       outer(concat({version, algorithm, element(0x24, privateKey)})), kNeither},
      {"PKCS#8 version 1", outer(concat({element(0x02, {1}), algorithm, privateKey})), kNeither},
      {"PKCS#8 version 5", outer(concat({element(0x02, {5}), algorithm, privateKey})), kNeither},
      {"PKCS#8, version 0 as 02 02 00 00",
       outer(concat({element(0x02, {0, 0}), algorithm, privateKey})), kNeither},
      {"PKCS#8, something after the attributes",
       outer(concat({version, algorithm, privateKey, element(0xA0, {}), element(0x05, {})})),
       kNeither},
      {"PKCS#8, SEC1 [1] not a BIT STRING",
       outer(concat({version, algorithm, element(0x04, sec1OctetPoint)})), kNeither},
      {"SEC1 [1] not a BIT STRING", fullSec1, kNeither},
  };
  for (const auto& c : cases) EXPECT_EQ(parseOutcome(pemOf(c.der)), c.outcome) << c.name;
}

// The publisher's messages are the developer's behind "publisher key ",
// except that an undecodable body names both decoders' reasons.
TEST(ReadPrivateKeyPem, PublisherMessages) {
  const auto publisher = [](const std::string& pem) {
    return parseOutcome(pem, nullptr, KeyRole::kPublisher);
  };
  EXPECT_EQ(publisher("hello\n"), "publisher key 不是合法 PEM");
  EXPECT_EQ(publisher(testkeys::rsaPkcs8Pem()), "publisher key 不是 ECDSA 私钥");
  EXPECT_EQ(publisher(testkeys::ecPkcs8Pem("P-521")), "publisher key 必须是 P-256，实际 P-521");
  EXPECT_TRUE(publisher(testkeys::ecSec1VersionPem(2))
                  .starts_with("publisher key 解析失败: unsupported SEC1 version / "));
  EXPECT_TRUE(publisher("-----BEGIN X-----\nAAAA\n-----END X-----\n")
                  .starts_with("publisher key 解析失败: malformed SEC1 private key / "));
}

}  // namespace
}  // namespace crxcore
