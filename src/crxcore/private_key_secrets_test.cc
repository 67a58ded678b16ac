// Reading a private key leaves no copy of it in freed memory: every buffer,
// big number and parameter block that held it is cleared before it goes.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crxcore/private_key.h"
#include "tests/support/freed_memory.h"
#include "tests/support/test_keys.h"

namespace crxcore {
namespace {

using testing_support::FreedMemoryWatch;

void readAndSign(ByteView text, KeyRole role) {
  const Result<EcKey> key = readPrivateKeyPem(text, role);
  ASSERT_TRUE(key.has_value()) << key.error().message();
  EXPECT_TRUE(key->signDigest(sha256(text)).has_value());
}

TEST(PrivateKeySecrets, NoCopyIsFreedUncleared) {
  ASSERT_TRUE(FreedMemoryWatch::watchesOpenSsl());
  const std::string sec1 = testkeys::ecSec1Pem("P-256");
  const std::string pkcs8 = testkeys::ecPkcs8Pem("P-256");
  const std::string p384 = testkeys::ecSec1Pem("P-384");
  const std::string parameters =
      "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n";
  const struct {
    const char* name;
    const std::string& key;  // the key's own file
    std::string text;        // the file read
    std::function<void(ByteView)> use;
  } cases[] = {
      {"developer key, SEC1", sec1, sec1,
       [](ByteView text) { readAndSign(text, KeyRole::kDeveloper); }},
      {"developer key, PKCS#8", pkcs8, pkcs8,
       [](ByteView text) { readAndSign(text, KeyRole::kDeveloper); }},
      {"publisher key behind EC parameters", sec1, parameters + sec1,
       [](ByteView text) { readAndSign(text, KeyRole::kPublisher); }},
      {"key hash of a private key", pkcs8, pkcs8,
       [](ByteView text) { EXPECT_TRUE(keyHashOfPem(text).has_value()); }},
      {"P-384 key, refused", p384, p384,
       [](ByteView text) { EXPECT_FALSE(readPrivateKeyPem(text, KeyRole::kDeveloper)); }},
  };
  for (const auto& c : cases) {
    const FreedMemoryWatch watch(testing_support::traitsOfPrivateKey(c.key));
    c.use(asBytes(c.text));
    EXPECT_EQ(watch.found(), 0) << c.name;
  }
}

}  // namespace
}  // namespace crxcore
