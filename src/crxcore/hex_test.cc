/*
 * Checks the hexadecimal and ID letter conversions on known values, at the edges of the accepted
 * characters and over all 256 byte values.
 */
#include "crxcore/hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace crxcore {
namespace {

TEST(Hex, BothWays) {
  const Bytes bytes = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(toHex(bytes), "000fa5ff");
  EXPECT_EQ(toHex(Bytes{}), "");
  EXPECT_EQ(fromHex("000fa5ff"), bytes);
  EXPECT_EQ(fromHex("000FA5fF"), bytes);
  EXPECT_EQ(fromHex(""), Bytes{});
  // "0" and " 00" fail for their odd length, the others for a character that is no digit: a "0x"
  // prefix is not skipped.
  for (const char* bad : {"0", "0g", "-1", " 00", "0x00"}) EXPECT_FALSE(fromHex(bad)) << bad;
}

TEST(Hex, EveryByteReadsBack) {
  Bytes all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  const std::string text = toHex(all);
  EXPECT_EQ(text.substr(0, 6), "000102");
  EXPECT_EQ(text.substr(text.size() - 6), "fdfeff");
  EXPECT_EQ(fromHex(text), all);
}

TEST(Hex, DigitValues) {
  // Slash, colon, at sign, backquote and both letters g sit right beside the accepted ranges,
  // where an off-by-one bound would show.
  const std::pair<char, std::optional<uint8_t>> cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'g', {}},    {'G', {}},
      {'/', {}}, {':', {}}, {'@', {}}, {'`', {}}, {' ', {}}, {'\0', {}}, {'\xE4', {}},
  };
  for (const auto& [c, value] : cases) {
    // Printed as a number, since some of the characters are unprintable; the unsigned step shows
    // 0xE4 as 228 and not as a negative value.
    EXPECT_EQ(hexDigitValue(c), value) << static_cast<int>(static_cast<unsigned char>(c));
  }
}

TEST(DeriveId, MapsNibblesToLetters) {
  EXPECT_EQ(deriveID(Bytes{0x00, 0x0F, 0xF0, 0xFF, 0x5A}), "aaappappfk");
  EXPECT_EQ(deriveID(Bytes(16, 0)), std::string(32, 'a'));
  EXPECT_EQ(deriveID(Bytes{}), "");
}

}  // namespace
}  // namespace crxcore
