#include "pack/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crxcore/pem.h"

namespace plugseal::pack {
namespace {

TEST(KeyFile, IsOneSec1BlockOf227Bytes) {
  const auto key = DeveloperKey::generate();
  ASSERT_TRUE(key.has_value());
  const auto pem = encodeKeyFile(*key);
  ASSERT_TRUE(pem.has_value());
  EXPECT_EQ(pem->size(), 227u);
  EXPECT_TRUE(pem->starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_TRUE(pem->ends_with("\n-----END EC PRIVATE KEY-----\n"));

  const std::vector<uint8_t> der = *crxcore::firstPemBlock(*pem);
  ASSERT_EQ(der.size(), 121u);
  // SEQUENCE, version 1, 32-byte scalar, [0] prime256v1, [1] uncompressed point.
  const std::vector<uint8_t> head = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
  const std::vector<uint8_t> curve = {0xA0, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                      0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  const std::vector<uint8_t> point = {0xA1, 0x44, 0x03, 0x42, 0x00, 0x04};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), der.begin()));
  EXPECT_TRUE(std::equal(curve.begin(), curve.end(), der.begin() + 39));
  EXPECT_TRUE(std::equal(point.begin(), point.end(), der.begin() + 51));

  const auto reparsed = parseECPriv(crxcore::asBytes(*pem));
  ASSERT_TRUE(reparsed.has_value()) << reparsed.error().message();
  EXPECT_EQ(*reparsed->publicKeyDer(), *key->publicKeyDer());
}

}  // namespace
}  // namespace plugseal::pack
