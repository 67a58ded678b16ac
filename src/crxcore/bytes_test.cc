/*
 * Pins the byte coding to fixed vectors, so that a writer and a reader sharing the same mistake
 * cannot pass by agreeing with each other. Varints are written, compared and read back; fields are
 * only written; malformed varints are only read.
 */
#include "crxcore/bytes.h"

#include <gtest/gtest.h>

#include "tests/support/crx_builder.h"

namespace crxcore {
namespace {

using crxtest::join;
using crxtest::tenByteVarint;

TEST(Bytes, VarintVectors) {
  // The values sit on both sides of the step from one byte to two (127, 128) and at the 64-bit
  // maximum, which needs all ten bytes. 80002 is 10000 * 8 + 2, the tag of field 10000.
  const std::pair<uint64_t, Bytes> cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {80002, {0x82, 0xF1, 0x04}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& [value, encoded] : cases) {
    Bytes out;
    appendVarint(out, value);
    EXPECT_EQ(out, encoded) << value;
    // Read back whole, and not at all once cut short.
    const Varint read = readVarint(encoded);
    EXPECT_EQ(read.value, value);
    EXPECT_EQ(read.count, encoded.size());
    // Without its last byte an encoding is empty or ends on a continuation bit, so the count must
    // be 0.
    EXPECT_EQ(readVarint(ByteView(encoded).first(encoded.size() - 1)).count, 0u);
  }
}

TEST(Bytes, PbFieldVectors) {
  EXPECT_EQ(pbField(1, {}), (Bytes{0x0A, 0x00}));

  // 127 is the largest size that fits a one-byte length; 128 below needs 80 01. The tag stays
  // 0x12, which is 2 * 8 + 2.
  const Bytes payload127(127, 0x55);
  Bytes expected = {0x12, 0x7F};
  appendBytes(expected, payload127);
  EXPECT_EQ(pbField(2, payload127), expected);

  const Bytes payload128(128, 0x66);
  expected = {0x12, 0x80, 0x01};
  appendBytes(expected, payload128);
  EXPECT_EQ(pbField(2, payload128), expected);

  EXPECT_EQ(pbField(3, Bytes{0xAA}), (Bytes{0x1A, 0x01, 0xAA}));
  EXPECT_EQ(pbField(10000, Bytes{}), (Bytes{0x82, 0xF1, 0x04, 0x00}));
}

TEST(Bytes, LittleEndian) {
  Bytes out;
  appendLe16(out, 0x0102);
  appendLe32(out, 0x03040506);
  appendLe64(out, 0x0708090A0B0C0D0EULL);
  EXPECT_EQ(out, (Bytes{0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09,
                        0x08, 0x07}));
  // Each read gets the rest of the buffer, not an exact slice, so bytes behind the integer must
  // not affect it. The offsets 2 and 6 follow from the widths written before.
  EXPECT_EQ(readLe16(out), 0x0102u);
  EXPECT_EQ(readLe32(ByteView(out).subspan(2)), 0x03040506u);
  EXPECT_EQ(readLe64(ByteView(out).subspan(6)), 0x0708090A0B0C0D0EULL);
}

TEST(ReadVarint, DecodesAndStopsAtTenBytes) {
  struct Case {
    Bytes in;
    uint64_t value;
    size_t count;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{0x00}, 0, 1},
      {{0x7F, 0xFF}, 127, 1},
      {{0x96, 0x01}, 150, 2},
      {{0x82, 0xF1, 0x04}, 80002, 3},
      {{0x80}, 0, 0},                         // cut off
      {tenByteVarint(0x01), 1ULL << 63, 10},  // tenth byte gives one bit
      {tenByteVarint(0x7F), 1ULL << 63, 10},  // its other bits are dropped
      {tenByteVarint(0x80), 0, 0},            // an eleventh byte is never read
      {join({tenByteVarint(0x80), {0x00}}), 0, 0},
  };
  // The count is checked beside the value because a failed read and an encoded zero both give 0;
  // only the count, 0 or 1, tells them apart.
  for (const Case& c : cases) {
    const Varint v = readVarint(c.in);
    EXPECT_EQ(v.value, c.value) << testing::PrintToString(c.in);
    EXPECT_EQ(v.count, c.count) << testing::PrintToString(c.in);
  }
}
}  // namespace
}  // namespace crxcore
