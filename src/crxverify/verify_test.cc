// VerifyPackage on packages signed as pack signs them, and on damaged ones.
// The packages are built by the test builders alone.

#include <gtest/gtest.h>

#include <string>

#include "crxcore/crx_format.h"
#include "crxverify/crxverify.h"
#include "tests/support/crx_builder.h"
#include "tests/support/test_keys.h"

namespace crxverify {
namespace {

using crxtest::flipped;
using crxtest::headerEnd;

// The result points into `s` and owns nothing, so the string must outlive each use of the view.
ByteView bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A non-empty `extraName` is added behind two harmless entries, so only that last name can make
// the archive check refuse it.
Bytes sampleArchive(const std::string& extraName = "") {
  std::vector<std::pair<std::string, Bytes>> files = {{"js/app.js", Bytes(20000, 'x')},
                                                      {"manifest.json", Bytes{'{', '}'}}};
  if (!extraName.empty()) files.emplace_back(extraName, Bytes{'e', 'v', 'i', 'l'});
  return crxtest::storedZip(files);
}

// Copies the digest into the fixed-size array that reports and options compare. std::copy does not
// check the target's size; a SHA-256 digest is 32 bytes long.
Sha256Digest digestOf(const Bytes& data) {
  const Bytes digest = crxtest::sha256(data);
  Sha256Digest out{};
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

// With the archive check off, the verdict depends on the header, the proofs and the required key
// alone.
VerifyOptions requiring(const Sha256Digest& keyHash) {
  return {.RequiredKeyHashes = {keyHash}, .CheckArchive = false};
}

const VerifyOptions kArchiveChecked{.RequiredKeyHashes = {}, .CheckArchive = true};

// Holds one developer-signed package and both keys. Tests derive damaged or doubly signed packages
// from copies, so `plain_` stays the intact reference.
class VerifyPackageTest : public testing::Test {
 protected:
  VerifyPackageTest()
      : developerPem_(testkeys::ecSec1Pem("P-256")),
        publisherPem_(testkeys::ecPkcs8Pem("P-256")),
        plain_(crxtest::developerPackage(developerPem_, archive_)) {}

  // Signs whatever archive it is given, so a faulty archive still carries a valid developer
  // signature and only the archive check can refuse it.
  Bytes packageOf(const Bytes& archive) const {
    return crxtest::developerPackage(developerPem_, archive).bytes;
  }

  // Adds a second proof behind the developer's, which is why tests find the publisher at
  // Proofs[1]. Both results are dereferenced directly, so the key must load and `package` must be
  // one that can be signed.
  Bytes withPublisher(const Bytes& package) const {
    return *NewSigner(bytesOf(publisherPem_))->AppendPublisherProof(package);
  }

  // The hash of the public key in DER form, made from the same PEM that withPublisher signs with.
  // It serves both as a required key and as the expected KeyHash.
  Sha256Digest publisherHash() const {
    return digestOf(testkeys::publicKeyDerOfPem(publisherPem_));
  }

  // The ID comes from the developer's key alone, so adding a publisher proof must not change it.
  std::string extensionID() const { return crxcore::extensionIDOf(plain_.publicKeyDer); }

  // Members are initialized in declaration order, whatever the constructor's list says. `plain_`
  // is built from `developerPem_` and `archive_`, so it must stay below both.
  const std::string developerPem_;
  const std::string publisherPem_;
  const Bytes archive_ = sampleArchive();
  const crxtest::SignedPackage plain_;
};

TEST_F(VerifyPackageTest, SignedPackagesVerify) {
  const Bytes published = withPublisher(plain_.bytes);
  // The sample archive is well formed, so switching its check on must not change any result.
  for (const bool checkArchive : {false, true}) {
    const VerifyReport v =
        VerifyPackage(plain_.bytes, {.RequiredKeyHashes = {}, .CheckArchive = checkArchive});
    EXPECT_TRUE(v.OK());
    EXPECT_EQ(v.Message, "ok");
    EXPECT_EQ(v.ExtensionID, extensionID());
    // ASSERT ends the test here on a wrong count, before Proofs[0] could be read out of range.
    ASSERT_EQ(v.Proofs.size(), 1u);
    EXPECT_TRUE(v.Proofs[0].Developer);
    EXPECT_TRUE(v.Proofs[0].Verified);

    // Requiring the publisher's key does not narrow the report: the developer's proof is still
    // listed, first.
    VerifyOptions both = requiring(publisherHash());
    both.CheckArchive = checkArchive;
    const VerifyReport w = VerifyPackage(published, both);
    EXPECT_EQ(w.Verdict, VerifyOK) << w.Message;
    ASSERT_EQ(w.Proofs.size(), 2u);
    EXPECT_FALSE(w.Proofs[1].Developer);
    EXPECT_EQ(w.Proofs[1].KeyHash, publisherHash());
    EXPECT_TRUE(w.Proofs[1].Verified);
  }
}

TEST_F(VerifyPackageTest, DamagedPackagesGiveTheirKind) {
  const Bytes& plain = plain_.bytes;
  const Bytes published = withPublisher(plain);
  // A header with the developer proof and an RSA proof over the same input.
  const std::string rsaPem = testkeys::rsaPkcs8Pem();
  const Bytes input = crxtest::signingInput(plain_.signedHeaderData, archive_);
  // Appends an RSA proof as one more field 2 behind the finished header. The developer's signature
  // covers the signed header data and the archive, not the list of proofs, so it stays valid.
  const auto withRsa = [&](bool damage) {
    Bytes rsaSignature = testkeys::signSha256(rsaPem, input);
    // Changing one bit keeps the signature's length, so the expected failure is a bad signature,
    // not a bad format.
    if (damage) rsaSignature[5] ^= 1;
    return crxtest::package(
        crxtest::join(
            {plain_.header,
             crxtest::field(2, crxtest::proof(testkeys::publicKeyDerOfPem(rsaPem), rsaSignature))}),
        archive_);
  };
  // A proof whose key is on P-384.
  const Bytes p384Header = crxtest::join(
      {crxtest::field(3, crxtest::proof(testkeys::publicKeyDerOfPem(testkeys::ecSec1Pem("P-384")),
                                        Bytes{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01})),
       crxtest::field(10000, plain_.signedHeaderData)});
  // Overwriting the 16 ID bytes in place keeps all lengths, so the header still parses. The ID is
  // part of the signed data, yet the expected verdict is the missing proof, not the bad signature.
  Bytes otherCrxId = plain;
  std::fill_n(otherCrxId.begin() + static_cast<ptrdiff_t>(plain_.crxIDAt), 16, 0);
  Sha256Digest unknownHash{};
  unknownHash.fill(0x5A);
  // The CRCs are made wrong before signing, so the same package passes or fails by CheckArchive
  // alone.
  const Bytes badCrcs = packageOf(crxtest::withWrongCrcs(archive_));

  // Options given as {} are the defaults, under which the archive is not checked, as the first
  // bad-CRC row shows. The rows for entry names therefore need kArchiveChecked.
  const struct {
    const char* name;
    Bytes package;
    VerifyOptions options;
    VerifyResult verdict;
  } cases[] = {
      {"flipped archive byte", flipped(plain, headerEnd(plain) + 40), {}, VerifyBadSignature},
      {"flipped signature byte", flipped(plain, plain_.signatureAt + 10), {}, VerifyBadSignature},
      // The publisher's proof ends the header, and its signature the proof.
      {"flipped publisher signature",
       flipped(published, headerEnd(published) - 20),
       {},
       VerifyBadSignature},
      {"crx_id of no proof", otherCrxId, {}, VerifyMissingProof},
      {"required publisher absent", plain, requiring(publisherHash()), VerifyMissingProof},
      {"unknown required hash", published, requiring(unknownHash), VerifyMissingProof},
      {"truncated header", Bytes(plain.begin(), plain.begin() + 100), {}, VerifyBadHeader},
      {"not a crx", archive_, {}, VerifyBadHeader},
      {"key not P-256", crxtest::package(p384Header, archive_), {}, VerifyBadFormat},
      // A SET where the signature's SEQUENCE belongs.
      {"signature not DER", flipped(plain, plain_.signatureAt, 0x01), {}, VerifyBadFormat},
      {"RSA proof, valid", withRsa(false), {}, VerifyOK},
      {"RSA proof, damaged", withRsa(true), {}, VerifyBadSignature},
      {"bad CRC, archive not checked", badCrcs, {}, VerifyOK},
      {"bad CRC, archive checked", badCrcs, kArchiveChecked, VerifyBadFormat},
      {"entry ../x", packageOf(sampleArchive("../x")), kArchiveChecked, VerifyBadFormat},
      {"entry /etc/x", packageOf(sampleArchive("/etc/x")), kArchiveChecked, VerifyBadFormat},
      {"entry a/../../x", packageOf(sampleArchive("a/../../x")), kArchiveChecked, VerifyBadFormat},
      {"entry a..b is fine", packageOf(sampleArchive("a..b")), kArchiveChecked, VerifyOK},
  };
  // The message of each verdict: "ok", or its kind's text and what failed.
  const auto messageBegins = [](VerifyResult verdict) -> std::string {
    if (verdict == VerifyBadHeader) return "crx 头非法: ";
    if (verdict == VerifyBadFormat) return "签名或公钥格式非法: ";
    if (verdict == VerifyMissingProof) return "缺少必需的签名证明: ";
    if (verdict == VerifyBadSignature) return "签名验证失败: ";
    return "ok";
  };
  for (const auto& c : cases) {
    const VerifyReport v = VerifyPackage(c.package, c.options);
    EXPECT_EQ(v.Verdict, c.verdict) << c.name << ": " << v.Message;
    EXPECT_EQ(v.OK(), c.verdict == VerifyOK) << c.name;
    EXPECT_TRUE(v.Message.starts_with(messageBegins(c.verdict))) << c.name << ": " << v.Message;
    // Error() gives the kind's text without the colon, so one is added to match the prefixes
    // above; success then reads "ok: ".
    EXPECT_EQ(std::string(v.Verdict.Error()) + ": ",
              c.verdict == VerifyOK ? "ok: " : messageBegins(c.verdict))
        << c.name;
  }
}

TEST_F(VerifyPackageTest, ReportSaysWhichProofFailed) {
  const Bytes published = withPublisher(plain_.bytes);
  // The flip lands in the publisher's signature, the last bytes of the header, and leaves the
  // developer's proof valid.
  const VerifyReport v = VerifyPackage(flipped(published, headerEnd(published) - 20));
  ASSERT_EQ(v.Proofs.size(), 2u);
  EXPECT_TRUE(v.Proofs[0].Verified);
  EXPECT_FALSE(v.Proofs[1].Verified);
  // The message counts proofs from 1, so Proofs[1] is number 2.
  EXPECT_EQ(v.Message, "签名验证失败: 第 2 个签名证明");
  // The ID is reported even though the verdict is a failure.
  EXPECT_EQ(v.ExtensionID, extensionID());
}

}  // namespace
}  // namespace crxverify
