/*
 * Tests that a signer accepts P-256 keys only, and that every way of appending a publisher proof
 * checks the head, signs the right bytes and leaves the rest of the package alone. The key tests
 * compare messages and key hashes. The append tests share a fixture that holds one publisher
 * signer and one archive; most build a package with developerPackage(), append to it, parse the
 * new header again and verify the signatures independently over a signing input rebuilt from the
 * recorded signed header data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "crxverify/crxverify.h"
#include "tests/support/crx_builder.h"
#include "tests/support/test_keys.h"

namespace crxverify {
namespace {

using crxtest::field;
using crxtest::join;
using crxtest::text;

// Copies the helper's variable-length digest into the fixed 32-byte array that KeyHash() returns,
// so that the two can be compared with ==.
Sha256Digest digestOf(const Bytes& data) {
  const Bytes digest = crxtest::sha256(data);
  Sha256Digest out{};
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

// The view borrows the string's bytes, so the string must outlive it.
ByteView bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Reduces the outcome to one string, "ok" or the error's message, so that callers need a single
// comparison. On success it also checks the key hash against the public key that the test helper
// derives from the same PEM.
std::string newSignerOutcome(const std::string& pem) {
  const auto result = NewSigner(bytesOf(pem));
  if (!result) return result.error().message();
  EXPECT_EQ(result->KeyHash(), digestOf(testkeys::publicKeyDerOfPem(pem)));
  return "ok";
}

// The PEM label does not decide how a key is decoded: the same SEC1 key must load under an
// unrelated label, and a PKCS#8 key must load as well.
TEST(NewSigner, AcceptsP256KeysUnderAnyLabel) {
  const std::string sec1 = testkeys::ecSec1Pem("P-256");
  EXPECT_EQ(newSignerOutcome(sec1), "ok");
  EXPECT_EQ(newSignerOutcome(testkeys::relabel(sec1, "PUBLISHER KEY")), "ok");
  EXPECT_EQ(newSignerOutcome(testkeys::ecPkcs8Pem("P-256")), "ok");
}

// These keys carry a public key that does not belong to their private scalar. The signer must
// publish the one computed from the scalar, in SEC1 and PKCS#8 alike; otherwise its signatures
// would not verify under the key in its own proof.
TEST(NewSigner, TheKeyFollowsTheScalar) {
  for (const bool pkcs8 : {false, true}) {
    const testkeys::MismatchedKey key = testkeys::ecOffCurvePublicKeyPem(pkcs8);
    const auto result = NewSigner(bytesOf(key.pem));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->KeyHash(), digestOf(key.scalarPublicKeyDer)) << pkcs8;
  }
}

TEST(NewSigner, RejectsWithItsOwnMessages) {
  // Each row fails at a different point: no PEM block at all, a readable key of the wrong
  // algorithm, and a readable EC key on the wrong curve, whose message names that curve in both
  // encodings.
  const struct {
    const char* name;
    std::string pem;
    std::string message;
  } cases[] = {
      {"no PEM", "not a key\n", "publisher key 不是合法 PEM"},
      {"RSA PKCS#8", testkeys::rsaPkcs8Pem(), "publisher key 不是 ECDSA 私钥"},
      {"P-384 SEC1", testkeys::ecSec1Pem("P-384"), "publisher key 必须是 P-256，实际 P-384"},
      {"P-384 PKCS#8", testkeys::ecPkcs8Pem("P-384"), "publisher key 必须是 P-256，实际 P-384"},
  };
  for (const auto& c : cases) EXPECT_EQ(newSignerOutcome(c.pem), c.message) << c.name;
}

// Keys that neither decoder can read, among them keys on curves other than the NIST ones above,
// get a message that joins both decoders' texts with " / ".
TEST(NewSigner, UndecodableKeysCarryBothDecodersTexts) {
  const std::string prefix = "publisher key 解析失败: ";
  for (const std::string& pem :
       {testkeys::ecSec1Pem("secp256k1"), testkeys::ecPkcs8Pem("brainpoolP256r1"),
        testkeys::ecSec1VersionPem(2), std::string("-----BEGIN X-----\nAAAA\n-----END X-----\n")}) {
    const std::string message = newSignerOutcome(pem);
    ASSERT_TRUE(message.starts_with(prefix)) << message;
    const std::string rest = message.substr(prefix.size());
    // Both sides of the separator must hold text. For "a / b" the slash index is 1 and 1 + 3 = 4
    // is below the length 5; for "a / " the length is 4 and the last check fails.
    const size_t slash = rest.find(" / ");
    ASSERT_NE(slash, std::string::npos) << message;
    EXPECT_GT(slash, 0u) << message;               // the SEC1 decoder's text
    EXPECT_LT(slash + 3, rest.size()) << message;  // the PKCS#8 decoder's text
  }
}

// Shared state for the append tests: a signer with its expected public key, and the archive placed
// behind every header. The developer fields stay empty until developerPackage() has run, so a test
// that uses them must call it first.
class AppendPublisherProofTest : public testing::Test {
 protected:
  AppendPublisherProofTest()
      : signer_(std::move(*NewSigner(bytesOf(publisherPem_)))),
        publisherDer_(testkeys::publicKeyDerOfPem(publisherPem_)) {}

  // A package as the pack command writes it: developer proof, then the
  // signed header data.
  Bytes developerPackage() {
    const crxtest::SignedPackage built =
        crxtest::developerPackage(testkeys::ecSec1Pem("P-256"), archive_);
    // Kept so that tests can check the developer's proof and rebuild the signing input without
    // parsing the package under test.
    developerDer_ = built.publicKeyDer;
    developerSignedData_ = built.signedHeaderData;
    return built.bytes;
  }

  // Must stay declared before signer_ and publisherDer_: members are initialized in declaration
  // order, and both are built from this PEM.
  const std::string publisherPem_ = testkeys::ecSec1Pem("P-256");
  const Signer signer_;
  const Bytes publisherDer_;
  Bytes developerDer_;
  Bytes developerSignedData_;  // that of developerPackage()
  // Field 1 of the signed header data with 16 bytes, the size a crx_id must have.
  const Bytes signedHeaderData_ = field(1, text("0123456789abcdef"));
  // Starts with the signature of a ZIP end record but is no real archive; appending only hashes
  // these bytes and never unpacks them.
  const Bytes archive_ = text("PK\x05\x06 pretend archive bytes");
};

TEST_F(AppendPublisherProofTest, ChecksTheFormatInOrder) {
  const Bytes header = field(10000, signedHeaderData_);
  // Overwrites the header length in place. The preamble is 12 bytes: magic at 0, version at 4 and
  // the little-endian header length at 8, with the header itself starting at 12.
  const auto withLength = [&](uint32_t length) {
    Bytes p = crxtest::package(header, archive_);
    const Bytes le = crxtest::le32(length);
    std::copy(le.begin(), le.end(), p.begin() + 8);
    return p;
  };
  Bytes wrongMagic = crxtest::package(header, archive_);
  wrongMagic[0] = 'X';
  // Every refusal of the preamble or the header is of the bad-header kind,
  // as VerifyPackage reports it; a header without signed data is of none.
  const std::optional<VerifyResult> badHeader = VerifyBadHeader;
  // The rows run from the preamble to the header's content, in the order of the checks. Eleven
  // bytes are one short of a preamble. A length equal to header plus archive leaves no byte for
  // the archive, which is refused too. In the bad header, 0x1A is field 3 with a length prefix (3
  // * 8 + 2 = 26), and 0x05 announces five bytes where only one follows.
  const struct {
    const char* name;
    Bytes package;
    std::string message;
    std::optional<VerifyResult> kind;
  } cases[] = {
      {"11 bytes", text("Cr24\x03\0\0\0\x01\0\0"), "不是有效的 crx3 文件", badHeader},
      {"wrong magic", wrongMagic, "不是有效的 crx3 文件", badHeader},
      {"version 2", crxtest::package(header, archive_, 2), "仅支持 crx3", badHeader},
      {"header length 0", withLength(0), "crx 头长度非法", badHeader},
      {"header reaching the end", withLength(header.size() + archive_.size()), "crx 头长度非法",
       badHeader},
      {"header beyond the end", withLength(0xFFFFFFFF), "crx 头长度非法", badHeader},
      {"bad header", crxtest::package({0x1A, 0x05, 0x00}, archive_), "crx 头非法: 字段 3 长度越界",
       badHeader},
      {"no signed data", crxtest::package(field(3, crxtest::proof(text("k"), text("s"))), archive_),
       "缺少 signed_header_data，无法追加 publisher proof", std::nullopt},
      {"empty signed data", crxtest::package(field(10000, {}), archive_),
       "缺少 signed_header_data，无法追加 publisher proof", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = signer_.AppendPublisherProof(c.package);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
    // Comparing the optionals also proves that the last two rows carry no kind at all.
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
    // VerifyPackage refuses the same package with the same kind.
    if (c.kind) {
      EXPECT_EQ(VerifyPackage(c.package).Verdict, *c.kind) << c.name;
    }
  }
}

// The forms that take the head apart from the archive refuse a bad
// preamble with the same messages and kind, before the archive is read.
TEST_F(AppendPublisherProofTest, HeadFormsRefuseABadPreambleAsABadHeader) {
  const Bytes original = developerPackage();
  // The head is the preamble plus the header, which is everything before the archive.
  const size_t headSize = original.size() - archive_.size();
  const ByteView head = ByteView(original).first(headSize);
  Bytes wrongMagic(head.begin(), head.end());
  wrongMagic[1] = 'R';
  Bytes version2(head.begin(), head.end());
  version2[4] = 2;
  // Each row breaks one thing in a head that is otherwise good. In the last one a byte moves from
  // the head to the archive size, so the total still fits and only the split disagrees with the
  // header length.
  const struct {
    const char* name;
    Bytes head;
    uint64_t archiveSize;
    std::string message;
  } cases[] = {
      {"5 bytes", Bytes(head.begin(), head.begin() + 5), archive_.size(), "不是有效的 crx3 文件"},
      {"wrong magic", wrongMagic, archive_.size(), "不是有效的 crx3 文件"},
      {"version 2", version2, archive_.size(), "仅支持 crx3"},
      {"no archive", Bytes(head.begin(), head.end()), 0, "crx 头长度非法"},
      {"head cut short", Bytes(head.begin(), head.end() - 1), archive_.size() + 1,
       "crx 头长度非法"},
  };
  // Its value does not matter, since each row is refused before anything is signed.
  const Sha256Digest digest{};
  for (const auto& c : cases) {
    bool read = false;
    // Only records that it was called; the check after the loop proves that a bad preamble stops
    // the reader form before any archive byte is asked for.
    const auto reader = [&](const std::function<void(ByteView)>&) {
      read = true;
      return Result<void>();
    };
    for (const auto& result : {signer_.AppendPublisherProofToHead(c.head, c.archiveSize, digest),
                               signer_.AppendPublisherProofToHead(c.head, c.archiveSize, reader)}) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message(), c.message) << c.name;
      EXPECT_TRUE(result.error().Is(VerifyBadHeader)) << c.name;
    }
    EXPECT_FALSE(read) << c.name;
  }
}

TEST_F(AppendPublisherProofTest, AppendsAVerifiableProofBehindTheHeader) {
  const Bytes original = developerPackage();
  // Everything between the 12-byte preamble and the archive.
  const Bytes oldHeader(original.begin() + 12, original.end() - archive_.size());
  const auto appended = signer_.AppendPublisherProof(original);
  ASSERT_TRUE(appended.has_value()) << appended.error().message();

  const Bytes& p = *appended;
  ASSERT_GT(p.size(), original.size());
  const size_t added = p.size() - original.size();
  // Magic and version stay as they were; of the preamble only the length changes, and it grows by
  // exactly the bytes added. The old header and the archive must also be carried over byte for
  // byte.
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 8), Bytes(original.begin(), original.begin() + 8));
  EXPECT_EQ(Bytes(p.begin() + 8, p.begin() + 12), crxtest::le32(oldHeader.size() + added));
  EXPECT_EQ(Bytes(p.begin() + 12, p.begin() + 12 + oldHeader.size()), oldHeader);
  EXPECT_EQ(Bytes(p.end() - archive_.size(), p.end()), archive_);

  const ByteView newHeader(p.data() + 12, oldHeader.size() + added);
  const auto parsed = ParseHeader(newHeader);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->Proofs.size(), 2u);
  // Both proofs sign the same input, because it covers the signed header data and the archive but
  // not the proofs. That is why appending one leaves the developer's signature valid.
  const Bytes input = crxtest::signingInput(developerSignedData_, archive_);
  // In header order: the developer's proof was there first, and the publisher's stands behind it.
  const Bytes ders[] = {developerDer_, publisherDer_};
  for (size_t i = 0; i < 2; ++i) {
    const Proof& proof = parsed->Proofs[i];
    EXPECT_EQ(proof.Kind, 3);
    EXPECT_EQ(Bytes(proof.PublicKey.begin(), proof.PublicKey.end()), ders[i]);
    EXPECT_TRUE(testkeys::verifyEcdsaSha256(ders[i], input,
                                            {proof.Signature.begin(), proof.Signature.end()}));
  }
  // The added bytes are exactly one field 3 holding key then signature.
  const Bytes added_field(p.begin() + 12 + oldHeader.size(), p.end() - archive_.size());
  // Rebuilding the field from the parsed key and signature shows that nothing else was slipped in
  // between the old header and the archive.
  const Proof& publisher = parsed->Proofs[1];
  EXPECT_EQ(added_field, field(3, crxtest::proof(publisherDer_, {publisher.Signature.begin(),
                                                                 publisher.Signature.end()})));
}

// Appending does not look for an earlier proof by the same key, so a second run adds a third proof
// instead of replacing the second.
TEST_F(AppendPublisherProofTest, AppendsAgainWithFreshSignatures) {
  const Bytes original = developerPackage();
  const Bytes once = *signer_.AppendPublisherProof(original);
  const Bytes twice = *signer_.AppendPublisherProof(once);
  const auto header = [&](const Bytes& p) {
    return ParseHeader(ByteView(p).subspan(12, p.size() - 12 - archive_.size()));
  };
  const auto parsedTwice = header(twice);
  ASSERT_EQ(parsedTwice->Proofs.size(), 3u);
  // ECDSA signatures made with a random nonce differ even for the same key and input, so equal
  // ones here would mean that the nonce was repeated.
  EXPECT_NE(
      Bytes(parsedTwice->Proofs[1].Signature.begin(), parsedTwice->Proofs[1].Signature.end()),
      Bytes(parsedTwice->Proofs[2].Signature.begin(), parsedTwice->Proofs[2].Signature.end()));
  // Built from the original package's signed data: the proof added first is not part of what the
  // second one signs.
  const Bytes input = crxtest::signingInput(developerSignedData_, archive_);
  for (const Proof& proof : parsedTwice->Proofs) {
    EXPECT_TRUE(testkeys::verifyEcdsaSha256({proof.PublicKey.begin(), proof.PublicKey.end()}, input,
                                            {proof.Signature.begin(), proof.Signature.end()}));
  }
}

// Signed header data is all a header needs to be appended to; no developer proof is required, and
// the signed data must come through unchanged.
TEST_F(AppendPublisherProofTest, HeaderWithoutProofsStillGetsOne) {
  const Bytes bare = crxtest::package(field(10000, signedHeaderData_), archive_);
  const auto appended = signer_.AppendPublisherProof(bare);
  ASSERT_TRUE(appended.has_value());
  const auto parsed =
      ParseHeader(ByteView(*appended).subspan(12, appended->size() - 12 - archive_.size()));
  ASSERT_EQ(parsed->Proofs.size(), 1u);
  EXPECT_EQ(Bytes(parsed->SignedHeaderData.begin(), parsed->SignedHeaderData.end()),
            signedHeaderData_);
}

// Found by fuzzing. A header's walk that stops early, here at a group tag,
// hides whatever follows it. The old header's bytes are kept as they were
// all the same, so the proof stands behind the tag where readers stop.
// A proof appended behind bytes that readers cannot get past would go
// unseen (after a group tag) or turn the header unreadable (completing a
// cut-off length); such a header is refused.
TEST_F(AppendPublisherProofTest, RefusesAHeaderThatDoesNotReadToItsEnd) {
  const Bytes signedData = field(10000, signedHeaderData_);
  // Each header begins with readable signed data, so only its tail can cause the refusal. 0x0B is
  // field 1 with wire type 3, the start of a group. 0x12 opens a length-prefixed field 2, and 0x80
  // says that another length byte follows when none does. 0x09 is field 1 with a 64-bit value, of
  // which one byte out of eight is present.
  const Bytes headers[] = {
      join({signedData, {0x0B}, field(3, text("x"))}),  // a group tag
      join({signedData, {0x12, 0x80}}),                 // a cut-off length
      join({signedData, {0x09, 0x01}}),                 // a cut-off 64-bit value
  };
  for (const Bytes& header : headers) {
    const auto appended = signer_.AppendPublisherProof(crxtest::package(header, archive_));
    ASSERT_FALSE(appended.has_value()) << testing::PrintToString(header);
    EXPECT_EQ(appended.error().message(), "crx 头非法: 末尾有无法读取的字节");
    EXPECT_TRUE(appended.error().Is(VerifyBadHeader));
  }
}

TEST_F(AppendPublisherProofTest, PieceFormReturnsTheNewHead) {
  const Bytes original = developerPackage();
  const size_t headSize = original.size() - archive_.size();
  // The archive is cut after five bytes; where the pieces meet must not affect the signature.
  const ByteView archivePieces[] = {ByteView(original).subspan(headSize, 5),
                                    ByteView(original).subspan(headSize + 5)};
  const auto head =
      signer_.AppendPublisherProofToHead(ByteView(original).first(headSize), archivePieces);
  ASSERT_TRUE(head.has_value());
  // Bytes 8 to 11 are left out of the comparison, since they hold the header length, which has
  // grown.
  EXPECT_EQ(Bytes(head->begin(), head->begin() + 8), Bytes(original.begin(), original.begin() + 8));
  EXPECT_EQ(Bytes(head->begin() + 12, head->begin() + headSize),
            Bytes(original.begin() + 12, original.begin() + headSize));
  // The returned head ends with the header, so everything after the preamble can be parsed as one.
  const auto parsed = ParseHeader(ByteView(*head).subspan(12));
  ASSERT_EQ(parsed->Proofs.size(), 2u);
  const Proof& publisher = parsed->Proofs[1];
  EXPECT_TRUE(testkeys::verifyEcdsaSha256(
      publisherDer_, crxtest::signingInput(developerSignedData_, archive_),
      {publisher.Signature.begin(), publisher.Signature.end()}));

  // A split that does not match the header length is refused.
  const ByteView rest = ByteView(original).subspan(headSize - 1);
  const auto misSplit =
      signer_.AppendPublisherProofToHead(ByteView(original).first(headSize - 1), {&rest, 1});
  ASSERT_FALSE(misSplit.has_value());
  EXPECT_EQ(misSplit.error().message(), "crx 头长度非法");
}

// The reader form signs what the reader hands over, and returns its
// failure unchanged; the header is checked before the reader is called.
TEST_F(AppendPublisherProofTest, ReaderFormSignsWhatItReads) {
  const Bytes original = developerPackage();
  const size_t headSize = original.size() - archive_.size();
  const ByteView head = ByteView(original).first(headSize);
  int calls = 0;
  // Hands the archive over three bytes at a time, with the last piece cut to what is left, and
  // counts the calls for the check at the end.
  const auto read = [&](const std::function<void(ByteView)>& take) {
    ++calls;
    for (size_t at = 0; at < archive_.size(); at += 3) {
      take(ByteView(archive_).subspan(at, std::min<size_t>(3, archive_.size() - at)));
    }
    return Result<void>();
  };
  const auto appended = signer_.AppendPublisherProofToHead(head, archive_.size(), read);
  ASSERT_TRUE(appended.has_value()) << appended.error().message();
  const auto parsed = ParseHeader(ByteView(*appended).subspan(12));
  ASSERT_EQ(parsed->Proofs.size(), 2u);
  EXPECT_TRUE(testkeys::verifyEcdsaSha256(
      publisherDer_, crxtest::signingInput(developerSignedData_, archive_),
      {parsed->Proofs[1].Signature.begin(), parsed->Proofs[1].Signature.end()}));

  // The reader's error must come back without added context, so that the caller sees its own
  // message.
  const auto failing = signer_.AppendPublisherProofToHead(head, archive_.size(), [](const auto&) {
    return Result<void>(Failure("read out.crx: EIO"));
  });
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().message(), "read out.crx: EIO");

  // Five bytes cannot hold a preamble, so the counting reader must not run again; the one call is
  // that of the successful append above.
  const auto badHead = signer_.AppendPublisherProofToHead(head.first(5), archive_.size(), read);
  ASSERT_FALSE(badHead.has_value());
  EXPECT_EQ(badHead.error().message(), "不是有效的 crx3 文件");
  EXPECT_EQ(calls, 1);
}

// The digest form signs the digest it is given, after the same checks,
// without reading the archive.
TEST_F(AppendPublisherProofTest, DigestFormSignsTheGivenDigest) {
  const Bytes original = developerPackage();
  const size_t headSize = original.size() - archive_.size();
  const ByteView head = ByteView(original).first(headSize);
  // The caller of this form hashes the full signing input itself, signed header data included.
  const Bytes signingInput = crxtest::signingInput(developerSignedData_, archive_);
  const Bytes digestBytes = crxtest::sha256(signingInput);
  Sha256Digest digest{};
  std::copy(digestBytes.begin(), digestBytes.end(), digest.begin());

  const auto appended = signer_.AppendPublisherProofToHead(head, archive_.size(), digest);
  ASSERT_TRUE(appended.has_value()) << appended.error().message();
  const auto parsed = ParseHeader(ByteView(*appended).subspan(12));
  ASSERT_EQ(parsed->Proofs.size(), 2u);
  EXPECT_TRUE(testkeys::verifyEcdsaSha256(
      publisherDer_, signingInput,
      {parsed->Proofs[1].Signature.begin(), parsed->Proofs[1].Signature.end()}));

  // Even with a digest at hand the archive size matters: at zero, the header would reach the end
  // of the package, which is refused.
  const auto badHead = signer_.AppendPublisherProofToHead(head, 0, digest);
  ASSERT_FALSE(badHead.has_value());
  EXPECT_EQ(badHead.error().message(), "crx 头长度非法");
}

}  // namespace
}  // namespace crxverify
