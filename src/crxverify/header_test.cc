/*
 * Checks ParseHeader on headers built field by field, and the mapping of VerifyResult values. Most
 * cases sit in one table: parse() turns each result into a Parsed of owned bytes, which is
 * compared whole with the expected one. Two further tests cover a header whose own walk fails and
 * result values outside the named ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "crxverify/crxverify.h"
#include "tests/support/crx_builder.h"

namespace crxverify {
namespace {

using crxtest::field;
using crxtest::join;
using crxtest::proof;
using crxtest::text;

// A header's proofs and signed data in a comparable form.
struct Parsed {
  // Each entry is the kind, then the public key and the signature. Their order is compared too, so
  // the tests also pin down how proofs are sorted.
  std::vector<std::pair<int64_t, std::pair<Bytes, Bytes>>> proofs;
  Bytes signedHeaderData;
  Bytes crxId;
  bool operator==(const Parsed&) const = default;
};

Parsed parse(const Bytes& header) {
  const auto result = ParseHeader(header);
  EXPECT_TRUE(result.has_value());
  Parsed parsed;
  // EXPECT_TRUE does not stop the function, so this keeps a failed result from being dereferenced
  // below.
  if (!result) return parsed;
  for (const Proof& p : result->Proofs) {
    // The hash is worked out again from the parsed key, so every proof in the table also has its
    // KeyHash checked without listing it.
    const Bytes keyHash = crxtest::sha256({p.PublicKey.begin(), p.PublicKey.end()});
    EXPECT_TRUE(std::equal(keyHash.begin(), keyHash.end(), p.KeyHash.begin()));
    parsed.proofs.push_back(
        {p.Kind,
         {{p.PublicKey.begin(), p.PublicKey.end()}, {p.Signature.begin(), p.Signature.end()}}});
  }
  parsed.signedHeaderData.assign(result->SignedHeaderData.begin(), result->SignedHeaderData.end());
  parsed.crxId.assign(result->CrxID.begin(), result->CrxID.end());
  return parsed;
}

TEST(ParseHeader, ReadsProofsAndSignedData) {
  const Bytes k1 = text("key1"), s1 = text("sig1"), k2 = text("key2"), s2 = text("sig2");
  const Bytes id = text("0123456789abcdef");
  const Bytes shd = field(1, id);
  const Bytes otherShd = field(1, text("other"));
  struct Case {
    const char* name;
    Bytes header;
    Parsed out;
  };
  // In these cases {0x0A, 0x05, 0x41} is field 1 with a stated length of 5 but one byte of data,
  // so its walk fails and the value is skipped. 0x0B is field 1 with the group start type: the
  // walk stops there without an error, which keeps the proof before it and hides the signed data
  // behind it.
  const Case cases[] = {
      {"empty header", {}, {}},
      {"developer package layout",
       join({field(3, proof(k1, s1)), field(10000, shd)}),
       {{{3, {k1, s1}}}, shd, id}},
      {"rsa proofs come first",
       join({field(3, proof(k1, s1)), field(10000, shd), field(2, proof(k2, s2))}),
       {{{2, {k2, s2}}, {3, {k1, s1}}}, shd, id}},
      {"two ecdsa proofs in order",
       join({field(3, proof(k1, s1)), field(10000, shd), field(3, proof(k2, s2))}),
       {{{3, {k1, s1}}, {3, {k2, s2}}}, shd, id}},
      {"empty public key counts", field(3, proof({}, s1)), {{{3, {{}, s1}}}, {}, {}}},
      {"first of repeated key and signature",
       field(3, join({field(1, k1), field(1, k2), field(2, s1), field(2, s2)})),
       {{{3, {k1, s1}}}, {}, {}}},
      {"proof without signature skipped",
       join({field(3, field(1, k1)), field(3, proof(k2, s2))}),
       {{{3, {k2, s2}}}, {}, {}}},
      {"proof failing its walk skipped",
       join({field(3, {0x0A, 0x05, 0x41}), field(10000, shd)}),
       {{}, shd, id}},
      {"first bad signed data skipped",
       join({field(10000, {0x0A, 0x05, 0x41}), field(10000, otherShd)}),
       {{}, otherShd, text("other")}},
      {"first good signed data wins",
       join({field(10000, shd), field(10000, otherShd)}),
       {{}, shd, id}},
      {"signed data without crx_id", field(10000, field(2, id)), {{}, field(2, id), {}}},
      {"zero-length signed data", field(10000, {}), {{}, {}, {}}},
      {"fields behind a group tag unseen",
       join({field(3, proof(k1, s1)), {0x0B}, field(10000, shd)}),
       {{{3, {k1, s1}}}, {}, {}}},
  };
  // The case's name goes into the message, as all cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(parse(c.header), c.out) << c.name;
}

TEST(ParseHeader, FailedWalkIsABadHeader) {
  // The last four bytes are a tag and a length. The tag varint is 2 + 113 * 128 + 4 * 16384 =
  // 80002, which is field 10000 with wire type 2; the length 9 then has no bytes behind it. The
  // good proof in front does not save the header.
  const Bytes header = join({field(3, proof(text("k"), text("s"))), {0x82, 0xF1, 0x04, 0x09}});
  const auto result = ParseHeader(header);
  // ASSERT stops the test here, since error() may be read only on a failed result.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "crx 头非法: 字段 10000 长度越界");
  EXPECT_TRUE(result.error().Is(VerifyBadHeader));
  EXPECT_FALSE(result.error().Is(VerifyBadFormat));
}

// The named kinds are the integers 0 to 4 (their texts show in the reports
// of verify_test); any other value, negative ones included, is unknown.
TEST(VerifyResult, NamesAndUnknownKinds) {
  // The position in this array is the expected integer, so the order matters.
  const VerifyResult named[] = {VerifyOK, VerifyBadHeader, VerifyBadFormat, VerifyMissingProof,
                                VerifyBadSignature};
  for (int64_t value = 0; value < 5; ++value) EXPECT_EQ(named[value], VerifyResult{value});
  for (const int64_t value : {int64_t{5}, int64_t{-1}, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(VerifyResult{value}.Error(), "未知验证错误") << value;
  }
}

}  // namespace
}  // namespace crxverify
