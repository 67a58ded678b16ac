// plugseal id: the extension ID and the manifest's "key" text of a key
// file, without packing, through the built binary.

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"
#include "tests/support/test_keys.h"

namespace {

using testing_support::extensionIdIn;
using testing_support::PluginFolder;
using testing_support::RunResult;

// The line id prints for a public key DER, worked out here from the
// package format's rules: the ID is the first 16 bytes of the key's
// SHA-256, each half-byte written as a letter from "a" to "p".
std::string expectedLine(const std::vector<uint8_t>& der) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der.data(), der.size(), digest);
  std::string id;
  std::string hex;
  for (size_t i = 0; i < 16; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0xF));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (const uint8_t byte : der) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  std::string base64(4 * ((der.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der.data(),
                  static_cast<int>(der.size()));
  return R"({"extensionId":")" + id + R"(","manifestKey":")" + base64 + R"(","publicKeyDerHex":")" +
         hex + "\"}\n";
}

class KeyIdTest : public testing::Test {
 protected:
  KeyIdTest() { dir_.writePlugin(R"({"name":"k","version":"1","manifest_version":3})"); }

  RunResult openssl(const std::vector<std::string>& args) {
    return dir_.run("/usr/bin/openssl", args);
  }

  RunResult id(const std::string& key) { return dir_.plugseal({"id", "-key", key}); }

  PluginFolder dir_;
};

// The developer key in each form pack reads, and its public key in each
// form a PEM may have, name the plug-in that pack names.
TEST_F(KeyIdTest, GivesWhatPackReports) {
  ASSERT_EQ(dir_.keygen().status, 0);
  const RunResult packed = dir_.pack("p.crx");
  ASSERT_EQ(packed.status, 0) << packed.err;
  // The summary's members from "extensionId" up to "publisherApplied".
  const size_t from = packed.out.find(R"("extensionId")");
  const size_t to = packed.out.find(R"(,"publisherApplied")");
  ASSERT_NE(to, std::string::npos) << packed.out;
  const std::string line = "{" + packed.out.substr(from, to - from) + "}\n";
  const std::string extensionId = extensionIdIn(packed.out);

  ASSERT_EQ(openssl({"pkcs8", "-topk8", "-nocrypt", "-in", "key.pem", "-out", "pkcs8.pem"}).status,
            0);
  ASSERT_EQ(openssl({"ec", "-in", "key.pem", "-pubout", "-out", "public.pem"}).status, 0);
  ASSERT_EQ(openssl({"ec", "-in", "key.pem", "-pubout", "-conv_form", "compressed", "-out",
                     "compressed.pem"})
                .status,
            0);
  for (const std::string key : {"key.pem", "pkcs8.pem", "public.pem", "compressed.pem"}) {
    const RunResult r = id(key);
    EXPECT_EQ(r.status, 0) << key << ": " << r.err;
    EXPECT_EQ(r.out, line) << key;
    EXPECT_EQ(r.err, "✓ 已读出密钥: " + key + "\n  扩展 ID: " + extensionId + "\n") << key;
  }
  // A key from standard input, as pack takes it, through a socket as Node.js
  // connects a child's.
  testing_support::RunOptions fromSocket;
  fromSocket.inputKind = testing_support::InputKind::kSocket;
  fromSocket.input = testing_support::readText(dir_ / "key.pem");
  const RunResult piped = dir_.plugseal({"id", "-key", "-"}, fromSocket);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, line);
  EXPECT_EQ(piped.err, "✓ 已读出密钥: 标准输入\n  扩展 ID: " + extensionId + "\n");
  EXPECT_EQ(line,
            expectedLine(testkeys::publicKeyDerOfPem(testing_support::readText(dir_ / "key.pem"))));
}

// A store's RSA key: its public key yields the item's ID and key text.
TEST_F(KeyIdTest, AnRsaPublicKey) {
  const std::string rsa = testkeys::rsaPkcs8Pem();
  dir_.put("rsa.pem", rsa);
  ASSERT_EQ(openssl({"pkey", "-in", "rsa.pem", "-pubout", "-out", "rsa-public.pem"}).status, 0);
  const RunResult r = id("rsa-public.pem");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expectedLine(testkeys::publicKeyDerOfPem(rsa)));
}

// A file that is no key pack takes fails as pack fails with it; a public
// key of another kind is named.
TEST_F(KeyIdTest, RefusesWhatPackRefuses) {
  dir_.put("text.pem", "hello");
  dir_.put("rsa.pem", testkeys::rsaPkcs8Pem());
  dir_.put("p384.pem", testkeys::ecPkcs8Pem("P-384"));
  dir_.put("ed25519.pem", testkeys::ed25519Pkcs8Pem());
  for (const std::string key : {"none.pem", "text.pem", "rsa.pem", "p384.pem"}) {
    const RunResult packed =
        dir_.plugseal({"pack", "-dir", "plugin", "-key", key, "-out", "p.crx"});
    const RunResult r = id(key);
    EXPECT_EQ(r.status, 1) << key;
    EXPECT_EQ(r.out, "") << key;
    EXPECT_TRUE(r.err.starts_with("plugseal: ")) << r.err;
    EXPECT_EQ(r.err, packed.err) << key;
  }
  const struct {
    const char* privateKey;
    const char* publicKey;
    const char* err;
  } publicKeys[] = {
      {"p384.pem", "p384-public.pem", "plugseal: 解析公钥: 必须是 P-256 或 RSA 公钥，实际 P-384\n"},
      {"ed25519.pem", "ed25519-public.pem",
       "plugseal: 解析公钥: 必须是 P-256 或 RSA 公钥，实际 ED25519\n"},
  };
  for (const auto& c : publicKeys) {
    ASSERT_EQ(openssl({"pkey", "-in", c.privateKey, "-pubout", "-out", c.publicKey}).status, 0);
    const RunResult r = id(c.publicKey);
    EXPECT_EQ(r.status, 1) << c.publicKey;
    EXPECT_EQ(r.err, c.err);
  }
  const RunResult missing = dir_.plugseal({"id"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(missing.err.starts_with("缺少 -key 参数\n")) << missing.err;
}

}  // namespace
