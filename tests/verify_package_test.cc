// VerifyPackage on packages that pack makes, and on damaged ones.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crxverify/crxverify.h"
#include "crxverify/sha256.h"
#include "plugseal/crx3.h"
#include "plugseal/keys.h"
#include "plugseal/zip.h"
#include "tests/crx_builder.h"
#include "tests/test_keys.h"

namespace {

using crxtest::Bytes;
using crxverify::ByteView;
using crxverify::VerifyResult;

// The view borrows the string's memory, so the string must outlive it.
ByteView bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Bytes archiveOf(plugseal::SourceFiles files) {
  return *plugseal::buildZip(std::move(files), {.threads = 1});
}

plugseal::SourceFiles sampleFiles() {
  return {{"manifest.json", Bytes{'{', '}'}}, {"js/app.js", Bytes(20000, 'x')}};
}

// The header of a package in one buffer.
ByteView headerOf(const Bytes& package) {
  // Bytes 8 to 11 hold the header's length, low byte first, and the header starts at 12: 50 02 00
  // 00 means 592 bytes, with the archive at 604.
  const uint32_t length = package[8] | package[9] << 8 | package[10] << 16 | package[11] << 24;
  return ByteView(package).subspan(12, length);
}

// Where the n-th proof's signature lies in the package.
size_t signatureOffset(const Bytes& package, size_t n) {
  // Works because the parsed signature is a view into `package` itself, so subtracting the two
  // pointers gives an offset. `n` counts from 0.
  return static_cast<size_t>(crxverify::ParseHeader(headerOf(package))->Proofs[n].Signature.data() -
                             package.data());
}

crxverify::VerifyOptions requiring(const crxverify::Sha256Digest& keyHash) {
  crxverify::VerifyOptions options;
  options.requiredKeyHashes = {keyHash};
  return options;
}

crxverify::VerifyOptions archiveChecked(bool check = true) {
  crxverify::VerifyOptions options;
  options.checkArchive = check;
  return options;
}

// Holds a developer key and a publisher key, made anew for each test, and builds signed packages
// with them.
class VerifyPackageTest : public testing::Test {
 protected:
  VerifyPackageTest()
      : developerPem_(testkeys::ecSec1Pem("P-256")),
        publisherPem_(testkeys::ecPkcs8Pem("P-256")),
        developer_(*plugseal::parseECPriv(bytesOf(developerPem_))),
        developerDer_(*developer_.publicKeyDer()) {}

  // Signs whatever bytes it is given, so an archive with broken records still gets a signature
  // that verifies. That lets a test separate the archive check from the signature check.
  Bytes packageOf(const Bytes& archive) const {
    const plugseal::CrxPackage p =
        *plugseal::signCRX3(plugseal::ZipArchive(archive), developerDer_, developer_);
    return crxtest::join({p.head, p.archive.flatten()});
  }

  // The publisher's proof comes after the developer's, so in these packages proof 0 is the
  // developer's and proof 1 the publisher's.
  Bytes withPublisher(const Bytes& package) const {
    return *crxverify::NewSigner(bytesOf(publisherPem_))->signer.AppendPublisherProof(package);
  }

  // Hashes the whole SubjectPublicKeyInfo DER, not the bare point; the report's KeyHash is
  // compared with this value.
  crxverify::Sha256Digest publisherHash() const {
    return crxverify::sha256(testkeys::publicKeyDerOfPem(publisherPem_));
  }

  // The order of these fields matters, since members are initialised as declared: developer_ is
  // parsed from developerPem_, and developerDer_ is taken from developer_.
  const std::string developerPem_;
  const std::string publisherPem_;
  const plugseal::DeveloperKey developer_;
  const Bytes developerDer_;
};

TEST_F(VerifyPackageTest, PackagesAsPackMakesThemVerify) {
  const Bytes plain = packageOf(archiveOf(sampleFiles()));
  const Bytes published = withPublisher(plain);
  // An intact package must give the same result whether or not its archive is checked, both with
  // the developer's proof alone and with a required publisher.
  for (const bool checkArchive : {false, true}) {
    const auto v =
        crxverify::VerifyPackage(plain, {.requiredKeyHashes = {}, .checkArchive = checkArchive});
    EXPECT_EQ(v.report.Outcome, crxverify::VerifyOK);
    EXPECT_FALSE(v.error.has_value());
    EXPECT_EQ(v.report.ExtensionID, plugseal::extensionIdOf(developerDer_));
    ASSERT_EQ(v.report.Proofs.size(), 1u);
    EXPECT_TRUE(v.report.Proofs[0].Developer);
    EXPECT_TRUE(v.report.Proofs[0].Verified);

    crxverify::VerifyOptions both = requiring(publisherHash());
    both.checkArchive = checkArchive;
    const auto w = crxverify::VerifyPackage(published, both);
    EXPECT_EQ(w.report.Outcome, crxverify::VerifyOK) << (w.error ? w.error->message() : "");
    ASSERT_EQ(w.report.Proofs.size(), 2u);
    EXPECT_FALSE(w.report.Proofs[1].Developer);
    EXPECT_EQ(w.report.Proofs[1].KeyHash, publisherHash());
    EXPECT_TRUE(w.report.Proofs[1].Verified);
  }
}

// Each case starts from a valid package or archive, and the table names the one kind of result
// that it must give.
TEST_F(VerifyPackageTest, DamagedPackagesGiveTheirKind) {
  const Bytes archive = archiveOf(sampleFiles());
  const Bytes plain = packageOf(archive);
  const Bytes published = withPublisher(plain);
  // The header is parsed twice, but both results view the memory of `plain`, so the two iterators
  // belong to one range.
  const Bytes signedData(crxverify::ParseHeader(headerOf(plain))->SignedHeaderData.begin(),
                         crxverify::ParseHeader(headerOf(plain))->SignedHeaderData.end());
  // A header with the developer proof and an RSA proof over the same input.
  const std::string rsaPem = testkeys::rsaPkcs8Pem();
  // The same input that the developer's proof covers, so the added RSA signature is valid until it
  // is damaged on purpose.
  const Bytes input = crxtest::signingInput(signedData, archive);
  // Appending a field to a serialized protobuf message gives a valid message, so the RSA proof
  // (field 2) can simply follow the existing header bytes.
  const auto withRsa = [&](bool damage) {
    Bytes rsaSignature = testkeys::signSha256(rsaPem, input);
    // The length stays the same, so only the signature's value is wrong.
    if (damage) rsaSignature[5] ^= 1;
    const ByteView header = headerOf(plain);
    return crxtest::package(
        crxtest::join(
            {Bytes(header.begin(), header.end()),
             crxtest::field(2, crxtest::proof(testkeys::publicKeyDerOfPem(rsaPem), rsaSignature))}),
        archive);
  };
  // Takes the package by value, so the shared originals stay intact for the other cases.
  const auto flipped = [](Bytes p, size_t at) {
    p[at] ^= 0x40;
    return p;
  };
  // Adds an entry with the given name before signing. The signature covers that name, so an
  // objection can come only from the archive check.
  const auto rewrap = [&](const std::string& name) {
    plugseal::SourceFiles files = sampleFiles();
    files.emplace(name, Bytes{'e', 'v', 'i', 'l'});
    return packageOf(archiveOf(std::move(files)));
  };
  // The archive with the CRC-32 of its first entry wrong in every record,
  // signed as it is, so that only the archive check can tell.
  Bytes badCrcArchive = archive;
  // Tries every offset, as the records have no fixed place, and patches each match. The CRC-32
  // lies 4 bytes into a descriptor and 16 into a central header; flipping the same bit in both
  // keeps them in agreement, so the mismatch is with the contents.
  for (size_t at = 0; at + 4 <= badCrcArchive.size(); ++at) {
    const uint32_t sig = badCrcArchive[at] | badCrcArchive[at + 1] << 8 |
                         badCrcArchive[at + 2] << 16 | badCrcArchive[at + 3] << 24;
    if (sig == 0x08074B50) badCrcArchive[at + 4] ^= 1;   // data descriptor
    if (sig == 0x02014B50) badCrcArchive[at + 16] ^= 1;  // central directory header
  }
  // A proof whose key is on P-384.
  const Bytes p384Header = crxtest::join(
      {crxtest::field(3, crxtest::proof(testkeys::publicKeyDerOfPem(testkeys::ecSec1Pem("P-384")),
                                        Bytes{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01})),
       crxtest::field(10000, signedData)});
  Bytes otherCrxId = plain;
  const size_t crxIdAt =
      static_cast<size_t>(crxverify::ParseHeader(headerOf(plain))->CrxID.data() - plain.data());
  // The id is part of the signed data, so zeroing it spoils the signature too. The case expects a
  // missing proof, which means the id's mismatch has to take precedence.
  for (size_t i = 0; i < 16; ++i) otherCrxId[crxIdAt + i] = 0;
  Bytes notDer = plain;
  notDer[signatureOffset(plain, 0)] = 0x31;  // a SET where the SEQUENCE belongs
  crxverify::Sha256Digest unknownHash{};
  // Stands for a key that signed nothing here.
  unknownHash.fill(0x5A);

  // Empty options leave the archive unchecked, as the bad CRC case that expects VerifyOK shows.
  // The truncated package stops at 100 bytes, inside the header whose length field still promises
  // more. Names are judged by whole path components: ".." is refused, while "a..b" passes.
  const struct {
    const char* name;
    Bytes package;
    crxverify::VerifyOptions options;
    VerifyResult outcome;
  } cases[] = {
      {"flipped archive byte",
       flipped(plain, plain.size() - archive.size() + 40),
       {},
       crxverify::VerifyBadSignature},
      {"flipped signature byte",
       flipped(plain, signatureOffset(plain, 0) + 10),
       {},
       crxverify::VerifyBadSignature},
      {"flipped publisher signature",
       flipped(published, signatureOffset(published, 1) + 10),
       {},
       crxverify::VerifyBadSignature},
      {"crx_id of no proof", otherCrxId, {}, crxverify::VerifyMissingProof},
      {"required publisher absent", plain, requiring(publisherHash()),
       crxverify::VerifyMissingProof},
      {"unknown required hash", published, requiring(unknownHash), crxverify::VerifyMissingProof},
      {"truncated header",
       Bytes(plain.begin(), plain.begin() + 100),
       {},
       crxverify::VerifyBadHeader},
      {"not a crx", Bytes(archive.begin(), archive.end()), {}, crxverify::VerifyBadHeader},
      {"key not P-256", crxtest::package(p384Header, archive), {}, crxverify::VerifyBadFormat},
      {"signature not DER", notDer, {}, crxverify::VerifyBadFormat},
      {"RSA proof, valid", withRsa(false), {}, crxverify::VerifyOK},
      {"RSA proof, damaged", withRsa(true), {}, crxverify::VerifyBadSignature},
      {"bad CRC, archive not checked", packageOf(badCrcArchive), {}, crxverify::VerifyOK},
      {"bad CRC, archive checked", packageOf(badCrcArchive), archiveChecked(),
       crxverify::VerifyBadFormat},
      {"entry ../x", rewrap("../x"), archiveChecked(), crxverify::VerifyBadFormat},
      {"entry /etc/x", rewrap("/etc/x"), archiveChecked(), crxverify::VerifyBadFormat},
      {"entry a/../../x", rewrap("a/../../x"), archiveChecked(), crxverify::VerifyBadFormat},
      {"entry a..b is fine", rewrap("a..b"), archiveChecked(), crxverify::VerifyOK},
  };
  for (const auto& c : cases) {
    const auto v = crxverify::VerifyPackage(c.package, c.options);
    EXPECT_EQ(v.report.Outcome, c.outcome) << c.name;
    // An error must be present exactly when the outcome is not VerifyOK.
    EXPECT_EQ(v.error.has_value(), c.outcome != crxverify::VerifyOK) << c.name;
    if (v.error) {
      // The error has to match the outcome's kind and also start with that kind's text, a colon
      // and a space, so the details come after a fixed prefix.
      EXPECT_TRUE(v.error->Is(c.outcome)) << c.name;
      EXPECT_TRUE(v.error->message().starts_with(std::string(c.outcome.Error()) + ": "))
          << c.name << ": " << v.error->message();
    }
  }
}

TEST_F(VerifyPackageTest, ReportSaysWhichProofFailed) {
  const Bytes published = withPublisher(packageOf(archiveOf(sampleFiles())));
  Bytes damaged = published;
  // A P-256 signature in DER starts its first integer's value at byte 4, so byte 10 falls inside
  // that value. The encoding stays well formed, and the failure is a bad signature instead of a
  // bad format.
  damaged[signatureOffset(published, 1) + 10] ^= 0x40;
  const auto v = crxverify::VerifyPackage(damaged);
  // Both proofs must be reported even though the second fails; the fatal assertion also guards the
  // indexing below.
  ASSERT_EQ(v.report.Proofs.size(), 2u);
  EXPECT_TRUE(v.report.Proofs[0].Verified);
  EXPECT_FALSE(v.report.Proofs[1].Verified);
  // The message counts proofs from 1, so index 1 is reported as the second.
  EXPECT_EQ(v.error->message(), "签名验证失败: 第 2 个签名证明");
  // The extension ID is still filled in when verification fails.
  EXPECT_EQ(v.report.ExtensionID, plugseal::extensionIdOf(developerDer_));
}

}  // namespace
