/*
 * Signs small archives with freshly generated keys and checks the heads that come out. Since key
 * and signature differ from run to run, no fixed bytes can be expected: the tests parse a head,
 * take its signature out, rebuild the header around it with the test helpers and compare.
 * Signatures are also verified against the signing input, and the last test covers the repeated
 * signing and the size functions.
 */
#include "pack/crx3.h"

#include <gtest/gtest.h>

#include "crxcore/crx_format.h"
#include "crxverify/crxverify.h"
#include "tests/support/crx_builder.h"
#include "tests/support/test_keys.h"

namespace plugseal::pack {
namespace {

struct Signed {
  Bytes publicKeyDer;
  Bytes head;
};

Bytes headFor(const Bytes& archive, const Bytes& der, const DeveloperKey& key) {
  const ByteView piece = archive;
  const auto head =
      signedHead(crxcore::signingInputDigest(signedHeaderDataOf(der), {&piece, 1}), der, key);
  EXPECT_TRUE(head.has_value());
  // A failure is recorded above without stopping the test; the empty head then fails the caller's
  // own checks.
  return head.value_or(Bytes{});
}

Signed signWithNewKey(const Bytes& archive) {
  auto key = DeveloperKey::generate();
  EXPECT_TRUE(key.has_value());
  Bytes der = *key->publicKeyDer();
  return {der, headFor(archive, der, *key)};
}

uint32_t le32At(const Bytes& b, size_t at) {
  // The top byte is widened before the shift, since 0x80 or more shifted by 24 would not fit an
  // int. The caller makes sure that four bytes are there.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(SignedHead, WritesTheDeveloperProofAndSignedData) {
  const Bytes archive = crxtest::text("PK pretend archive");
  const Signed s = signWithNewKey(archive);
  const Bytes& head = s.head;

  ASSERT_GE(head.size(), 12u);
  EXPECT_EQ(Bytes(head.begin(), head.begin() + 8),
            crxtest::join({crxtest::text("Cr24"), {3, 0, 0, 0}}));
  const uint32_t headerLength = le32At(head, 8);
  // No archive was appended, so preamble and header must account for every byte.
  ASSERT_EQ(head.size(), 12 + headerLength);

  const Bytes header(head.begin() + 12, head.end());
  const auto parsed = crxverify::ParseHeader(header);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->Proofs.size(), 1u);
  const crxverify::Proof& proof = parsed->Proofs[0];
  const Bytes signature(proof.Signature.begin(), proof.Signature.end());
  EXPECT_EQ(proof.Kind, 3);
  EXPECT_EQ(Bytes(proof.PublicKey.begin(), proof.PublicKey.end()), s.publicKeyDer);
  // With a 91-byte key DER and a 71-byte signature, the proof holds 2 + 91 + 2 + 71 = 166 bytes,
  // plus 3 for tag and length. Field 10000 takes 3 + 1 + 18, the 18 being the 16-byte id with its
  // tag and length. That makes 191, or 120 + 71.
  EXPECT_EQ(headerLength, 120 + signature.size());

  // The id is worked out here from the hash, not through crxIDOf, so that a mistake there would
  // show.
  const Bytes digest = crxtest::sha256(s.publicKeyDer);
  const Bytes id(digest.begin(), digest.begin() + 16);
  const Bytes signedHeaderData = crxtest::field(1, Bytes(id.begin(), id.end()));
  EXPECT_EQ(Bytes(parsed->SignedHeaderData.begin(), parsed->SignedHeaderData.end()),
            signedHeaderData);
  EXPECT_EQ(Bytes(parsed->CrxID.begin(), parsed->CrxID.end()), Bytes(id.begin(), id.end()));

  // Exactly field 3 (key, then signature), then field 10000, nothing else.
  EXPECT_EQ(header, crxtest::join({crxtest::field(3, crxtest::proof(s.publicKeyDer, signature)),
                                   crxtest::field(10000, signedHeaderData)}));
  EXPECT_TRUE(testkeys::verifyEcdsaSha256(
      s.publicKeyDer, crxtest::signingInput(signedHeaderData, archive), signature));
}

TEST(SignedHead, TwoSigningsDifferOnlyInTheSignature) {
  auto key = DeveloperKey::generate();
  const Bytes der = *key->publicKeyDer();
  const Bytes archive(5000, 0x42);
  const Bytes a = headFor(archive, der, *key);
  const Bytes b = headFor(archive, der, *key);
  const auto proofOf = [](const Bytes& head) {
    return crxverify::ParseHeader(crxverify::ByteView(head).subspan(12))->Proofs[0];
  };
  const Bytes sigA(proofOf(a).Signature.begin(), proofOf(a).Signature.end());
  const Bytes sigB(proofOf(b).Signature.begin(), proofOf(b).Signature.end());
  EXPECT_NE(sigA, sigB);
  // With each signature put back in the other's place, the heads are equal.
  const auto headWith = [&](const Bytes& signature) {
    const Bytes digest = crxtest::sha256(der);
    const Bytes id(digest.begin(), digest.begin() + 16);
    const Bytes header =
        crxtest::join({crxtest::field(3, crxtest::proof(der, signature)),
                       crxtest::field(10000, crxtest::field(1, Bytes(id.begin(), id.end())))});
    // With an empty archive the package is the head alone, comparable to what signedHead returned.
    return crxtest::package(header, {});
  };
  EXPECT_EQ(a, headWith(sigA));
  EXPECT_EQ(b, headWith(sigB));
}

// Room for the head is left before the archive is made; signing is
// repeated until the head fills it. Every head made so verifies.
TEST(SignedHead, MeetsAWantedSize) {
  auto key = DeveloperKey::generate();
  const Bytes der = *key->publicKeyDer();
  const Bytes archive = crxtest::text("PK pretend archive");
  const ByteView piece = archive;
  const Bytes signedHeaderData = signedHeaderDataOf(der);
  // One digest serves all rounds: neither archive nor key changes, so only the signer's randomness
  // varies the size.
  const auto digest = crxcore::signingInputDigest(signedHeaderData, {&piece, 1});
  // Half of all signatures have the usual size, so without the repeats
  // 16 heads in a row would all have it once in 65,536 runs.
  constexpr size_t kUsualSignatureSize = 71;
  const size_t usual = headSize(der, kUsualSignatureSize);
  for (int i = 0; i < 16; ++i) {
    const auto head = signedHead(digest, der, *key, usual);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->size(), usual);
    const auto parsed = crxverify::ParseHeader(ByteView(*head).subspan(12));
    const auto& signature = parsed->Proofs.at(0).Signature;
    EXPECT_TRUE(testkeys::verifyEcdsaSha256(der, crxtest::signingInput(signedHeaderData, archive),
                                            {signature.begin(), signature.end()}));
  }
  // A P-256 publisher proof of the usual size, as the library appends it.
  EXPECT_EQ(publisherProofSize(91, kUsualSignatureSize), 3 + 2 + 91 + 2 + kUsualSignatureSize);
}

}  // namespace
}  // namespace plugseal::pack
