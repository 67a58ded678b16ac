#include "plugseal/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crxverify/pem.h"
#include "tests/test_keys.h"

namespace plugseal {
namespace {

constexpr const char* kNotPem = "不是合法 PEM";
constexpr const char* kNeither = "私钥解析失败（既不是 EC PRIVATE KEY 也不是 PKCS#8）";
constexpr const char* kNotEcdsa = "不是 ECDSA 私钥";

std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The public key DER of a parsed key file, or the failure message.
std::string parseOutcome(const std::string& pem, std::vector<uint8_t>* publicKeyDer = nullptr) {
  const auto key = parseECPriv(bytesOf(pem));
  if (!key) return key.error().message();
  const auto der = key->publicKeyDer();
  if (!der) return "public key DER failed: " + der.error().message();
  if (publicKeyDer != nullptr) *publicKeyDer = *der;
  return "ok";
}

TEST(ParseECPriv, AcceptsP256InEveryForm) {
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

TEST(ParseECPriv, RejectsWithTheFourMessages) {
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

TEST(ParseECPriv, PublicKeyFollowsTheScalar) {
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

TEST(KeyFile, IsOneSec1BlockOf227Bytes) {
  const auto key = DeveloperKey::generate();
  ASSERT_TRUE(key.has_value());
  const auto pem = encodeKeyFile(*key);
  ASSERT_TRUE(pem.has_value());
  EXPECT_EQ(pem->size(), 227u);
  EXPECT_TRUE(pem->starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_TRUE(pem->ends_with("\n-----END EC PRIVATE KEY-----\n"));

  const std::vector<uint8_t> der = *crxverify::firstPemBlock(*pem);
  ASSERT_EQ(der.size(), 121u);
  // SEQUENCE, version 1, 32-byte scalar, [0] prime256v1, [1] uncompressed point.
  const std::vector<uint8_t> head = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
  const std::vector<uint8_t> curve = {0xA0, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                      0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  const std::vector<uint8_t> point = {0xA1, 0x44, 0x03, 0x42, 0x00, 0x04};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), der.begin()));
  EXPECT_TRUE(std::equal(curve.begin(), curve.end(), der.begin() + 39));
  EXPECT_TRUE(std::equal(point.begin(), point.end(), der.begin() + 51));

  std::vector<uint8_t> reparsed;
  ASSERT_EQ(parseOutcome(*pem, &reparsed), "ok");
  EXPECT_EQ(reparsed, *key->publicKeyDer());
}

TEST(DeriveId, MapsNibblesToLetters) {
  const std::vector<uint8_t> in = {0x00, 0x0F, 0xF0, 0xFF, 0x5A};
  EXPECT_EQ(deriveID(in), "aaappappfk");
  EXPECT_EQ(deriveID(std::vector<uint8_t>(16, 0)), std::string(32, 'a'));
  EXPECT_EQ(deriveID({}), "");
}

TEST(DeriveId, ExtensionIdIsSha256PrefixInLetters) {
  // SHA-256("abc") begins ba 78 16 bf 8f 01 cf ea 41 41 40 de 5d ae 22 23.
  const std::string abc = "abc";
  EXPECT_EQ(extensionIdOf(bytesOf(abc)), "lkhibglpipabmpokebebeanofnkocccd");
}

}  // namespace
}  // namespace plugseal
