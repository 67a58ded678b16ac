/*
 * Pins the byte encoders to literal expected bytes, including the sizes where a varint grows.
 */
#include "plugseal/bytes.h"

#include <gtest/gtest.h>

namespace plugseal {
namespace {

TEST(Bytes, VarintVectors) {
  // 127 is the last value that fits in one byte. 80002 is 10000 * 8 + 2, the tag of field 10000
  // used below. UINT64_MAX fills nine groups of seven bits and needs a tenth byte for the bit left
  // over.
  const std::pair<uint64_t, Bytes> cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {80002, {0x82, 0xF1, 0x04}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& [value, encoded] : cases) EXPECT_EQ(encodeVarint(value), encoded) << value;
}

TEST(Bytes, PbFieldVectors) {
  EXPECT_EQ(pbField(1, {}), (Bytes{0x0A, 0x00}));

  const Bytes payload127(127, 0x55);
  Bytes expected = {0x12, 0x7F};
  appendBytes(expected, payload127);
  EXPECT_EQ(pbField(2, payload127), expected);

  // One byte more than above pushes the length varint to two bytes, 80 01.
  const Bytes payload128(128, 0x66);
  expected = {0x12, 0x80, 0x01};
  appendBytes(expected, payload128);
  EXPECT_EQ(pbField(2, payload128), expected);

  EXPECT_EQ(pbField(3, Bytes{0xAA}), (Bytes{0x1A, 0x01, 0xAA}));
  EXPECT_EQ(pbField(10000, Bytes{}), (Bytes{0x82, 0xF1, 0x04, 0x00}));
}

TEST(Bytes, Hex) {
  EXPECT_EQ(toHex(Bytes{0x00, 0x0F, 0xA5, 0xFF}), "000fa5ff");
  EXPECT_EQ(toHex(Bytes{}), "");
}

TEST(Bytes, LittleEndian) {
  // One buffer takes all three calls, so the test also shows that each appends after the earlier
  // bytes.
  Bytes out;
  appendLe16(out, 0x0102);
  appendLe32(out, 0x03040506);
  appendLe64(out, 0x0708090A0B0C0D0EULL);
  EXPECT_EQ(out, (Bytes{0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09,
                        0x08, 0x07}));
}

}  // namespace
}  // namespace plugseal
