#include <gtest/gtest.h>

#include "tests/support/crx_builder.h"

#include <map>
#include <string>

#include "crxverify/wire.h"

namespace crxverify {
namespace {

using crxtest::join;
using crxtest::tenByteVarint;

using crxcore::Bytes;

// A walk's outcome in a comparable form: field -> values, and the error.
struct Walked {
  std::map<int64_t, std::vector<Bytes>> fields;
  std::string error;
  bool operator==(const Walked&) const = default;
};

Walked walk(const Bytes& message) {
  const WalkResult result = walkProto(message);
  Walked walked;
  for (const auto& [field, values] : result.fields) {
    for (ByteView v : values) {
      // Every value must be a view into the message, not a copy.
      EXPECT_GE(v.data(), message.data());
      EXPECT_LE(v.data() + v.size(), message.data() + message.size());
      walked.fields[field].emplace_back(v.begin(), v.end());
    }
  }
  if (!result.status) walked.error = result.status.error().message();
  return walked;
}

TEST(WalkProto, CollectsLengthDelimitedFieldsLeniently) {
  const Bytes A = {'A'};
  const Bytes B = {'B'};
  // A length varint of ten bytes decoding to 2^63, then one byte of data.
  const Bytes hugeLength = join({{0x0A}, tenByteVarint(0x01), {0x41}});
  struct Case {
    const char* name;
    Bytes in;
    Walked out;
  };
  const Case cases[] = {
      {"empty message", {}, {}},
      {"cut-off tag", {0x80}, {}},
      {"empty value", {0x0A, 0x00}, {{{1, {{}}}}, ""}},
      {"repeated field in order", {0x0A, 0x01, 0x41, 0x0A, 0x01, 0x42}, {{{1, {A, B}}}, ""}},
      {"length up to the last byte", {0x12, 0x02, 0x41, 0x42}, {{{2, {{0x41, 0x42}}}}, ""}},
      {"length past the end", {0x0A, 0x05, 0x41}, {{}, "字段 1 长度越界"}},
      {"map so far kept on error",
       {0x12, 0x01, 0x41, 0x1A, 0x05, 0x00},
       {{{2, {A}}}, "字段 3 长度越界"}},
      {"length compared unsigned", hugeLength, {{}, "字段 1 长度越界"}},
      {"cut-off length", {0x0A}, {}},
      {"cut-off varint value", {0x08, 0x96}, {}},
      {"fixed64 past the end", {0x09, 0x01, 0x02, 0x03}, {}},
      {"fixed32 past the end", {0x0D, 0x01}, {}},
      {"fixed values stepped over",
       {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 0x0D, 1, 2, 3, 4, 0x0A, 0x01, 0x41},
       {{{1, {A}}}, ""}},
      {"group start ends the walk", {0x0B, 0x0A, 0x01, 0x41}, {}},
      {"group end ends the walk", {0x0A, 0x01, 0x41, 0x0C, 0x0A, 0x01, 0x42}, {{{1, {A}}}, ""}},
      {"wire type 6", {0x0E, 0x0A, 0x01, 0x41}, {}},
      {"wire type 7", {0x0F, 0x0A, 0x01, 0x41}, {}},
      {"varint value skipped", {0x08, 0x96, 0x01, 0x0A, 0x01, 0x41}, {{{1, {A}}}, ""}},
      {"field 0", {0x02, 0x01, 0x41}, {{{0, {A}}}, ""}},
      {"field 10000", {0x82, 0xF1, 0x04, 0x01, 0x41}, {{{10000, {A}}}, ""}},
      {"ten-byte tag with high bit set ends", join({tenByteVarint(0x80), {0x0A, 0x01, 0x41}}), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.in), c.out) << c.name;
}

TEST(WalkProto, SaysWhetherItReadToTheEnd) {
  const std::pair<Bytes, bool> cases[] = {
      {{}, true},
      {{0x0A, 0x00}, true},
      {{0x08, 0x96, 0x01, 0x0D, 1, 2, 3, 4}, true},
      {{0x80}, false},                    // cut-off tag
      {{0x0A, 0x01, 0x41, 0x0B}, false},  // group tag
      {{0x09, 0x01, 0x02, 0x03}, false},  // fixed64 past the end
      {{0x0A}, false},                    // cut-off length
      {{0x0A, 0x05, 0x41}, false},        // length past the end fails
  };
  for (const auto& [message, readToEnd] : cases) {
    EXPECT_EQ(walkProto(message).readToEnd, readToEnd) << testing::PrintToString(message);
  }
}

TEST(WalkProto, TenByteTagKeepsOnlyTheLowestBitOfItsLastByte) {
  // Tag bytes 8A 80 .. 80 7F: the low bits give field 1, wire type 2; the
  // tenth byte adds bit 63 only, which moves the field number to 2^60 + 1.
  const Bytes message = {0x8A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F, 0x01, 0x41};
  const Walked walked = walk(message);
  EXPECT_EQ(walked.error, "");
  ASSERT_EQ(walked.fields.size(), 1u);
  EXPECT_EQ(walked.fields.begin()->first, static_cast<int64_t>((1ULL << 60) + 1));
  EXPECT_EQ(walked.fields.begin()->second, std::vector<Bytes>{{0x41}});
}

}  // namespace
}  // namespace crxverify
