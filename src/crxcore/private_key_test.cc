#include "crxcore/private_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_keys.h"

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
