// Signer::AppendPublisherProof on arbitrary package bytes, with one P-256
// key made for the run.
//
// The outcome is predicted from the preamble and ParseHeader alone: the
// first check that the bytes fail gives the message and the kind (every
// refusal of the preamble or the header is a bad header), and bytes that pass
// every check must be signed. A signed result must be the input with exactly
// one field-3 proof inserted after the old header: the magic, version 3, the
// header length grown by the proof's length, the old header, the proof
// (the key's public key DER and a signature that verifies over the signing
// input), the archive unchanged, and ParseHeader of the new header finds
// one more proof, the platform's, and the same signed data. An old header
// whose walk stops early (the proof would hide behind it, or complete a
// cut-off length) must be refused. The archive-in-pieces form must agree
// with the whole-package form.

#include <string>

#include "crxcore/ec_key.h"
#include "crxcore/pem.h"
#include "crxverify/crxverify.h"
#include "crxverify/wire.h"
#include "fuzz/fuzz_support.h"

namespace {

using crxverify::Bytes;
using crxverify::ByteView;
using fuzz::check;

constexpr size_t kPreambleSize = 12;

struct PlatformKey {
  crxverify::Signer signer;
  Bytes publicKeyDer;
};

PlatformKey makePlatformKey() {
  auto key = crxcore::EcKey::generate();
  check(key.has_value(), "key generation");
  auto der = key->sec1Der();
  auto publicKeyDer = key->publicKeyDer();
  check(der.has_value() && publicKeyDer.has_value(), "key encoding");
  auto made = crxverify::NewSigner(fuzz::viewOf(crxcore::encodePem("EC PRIVATE KEY", *der)));
  check(made.has_value(), "signer from a fresh key");
  return {std::move(*made), std::move(*publicKeyDer)};
}

// Made once per run: key generation would dominate every input otherwise.
const PlatformKey& platformKey() {
  static const PlatformKey key = makePlatformKey();
  return key;
}

uint32_t le32(ByteView bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// True when the walk of `header` runs cleanly to its end, so that a field
// appended to it is read. A header whose walk stops early (at a group tag, a
// cut-off value) hides whatever follows it, an appended proof included.
bool readsThrough(ByteView header) {
  Bytes probe(header.begin(), header.end());
  const size_t sentinelAt = probe.size() + 2;
  probe.insert(probe.end(), {0x2A, 0x01, 'x'});  // field 5: "x"
  const auto walk = crxverify::walkProto(probe);
  const auto values = walk.fields.find(5);
  if (!walk.status || values == walk.fields.end()) return false;
  const ByteView last = values->second.back();
  return last.data() == probe.data() + sentinelAt && last.size() == 1;
}

// The failure the checks must give: its message, empty when the package
// must be signed, and whether it is of the bad-header kind.
struct ExpectedFailure {
  std::string message;
  bool badHeader = true;
};

ExpectedFailure expectedFailure(ByteView package) {
  if (package.size() < kPreambleSize || fuzz::textOf(package.first(4)) != "Cr24") {
    return {"不是有效的 crx3 文件"};
  }
  if (le32(package.subspan(4)) != 3) return {"仅支持 crx3"};
  const uint64_t headerLength = le32(package.subspan(8));
  if (headerLength == 0 || kPreambleSize + headerLength >= package.size()) {
    return {"crx 头长度非法"};
  }
  const auto parsed = crxverify::ParseHeader(package.subspan(kPreambleSize, headerLength));
  if (!parsed) return {parsed.error().message()};
  if (!readsThrough(package.subspan(kPreambleSize, headerLength))) {
    return {"crx 头非法: 末尾有无法读取的字节"};
  }
  if (parsed->SignedHeaderData.empty()) {
    return {"缺少 signed_header_data，无法追加 publisher proof", false};
  }
  return {{}, false};
}

Bytes signingDigest(ByteView signedData, ByteView archive) {
  const std::string_view prefix("CRX3 SignedData\0", 16);
  Bytes input(prefix.begin(), prefix.end());
  const auto size = static_cast<uint32_t>(signedData.size());
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(size >> (8 * i)));
  input.insert(input.end(), signedData.begin(), signedData.end());
  input.insert(input.end(), archive.begin(), archive.end());
  return fuzz::sha256(input);
}

// `proof` must be exactly one field 3 holding the public key and a signature
// that verifies over the signing input.
void checkProof(ByteView proof, ByteView signedData, ByteView archive) {
  const auto outer = crxverify::walkProto(proof);
  check(outer.status && outer.fields.size() == 1 && outer.fields.contains(3) &&
            outer.fields.at(3).size() == 1,
        "the proof is one field-3 value");
  const ByteView body = outer.fields.at(3).front();
  check(fuzz::offsetIn(proof, body) + body.size() == proof.size(), "nothing follows the proof");
  const auto inner = crxverify::walkProto(body);
  check(inner.status && inner.fields.size() == 2 && inner.fields.at(1).size() == 1 &&
            inner.fields.at(2).size() == 1,
        "the proof holds one public key and one signature");
  check(fuzz::equalBytes(inner.fields.at(1).front(), platformKey().publicKeyDer),
        "the proof carries the platform's public key");
  check(fuzz::verifyEcdsa(platformKey().publicKeyDer, signingDigest(signedData, archive),
                          inner.fields.at(2).front()),
        "the proof's signature verifies over the signing input");
}

// The new header: one more proof, the platform's, and the same signed data.
void checkReadBack(ByteView oldHeader, ByteView newHeader) {
  const auto before = crxverify::ParseHeader(oldHeader);
  const auto after = crxverify::ParseHeader(newHeader);
  check(before.has_value() && after.has_value(), "both headers read");
  check(after->Proofs.size() == before->Proofs.size() + 1, "one more proof");
  const crxverify::Proof& added = after->Proofs.back();
  check(added.Kind == 3 && fuzz::offsetIn(newHeader, added.PublicKey) > oldHeader.size() &&
            fuzz::equalBytes(added.PublicKey, platformKey().publicKeyDer),
        "the last proof is the appended one");
  check(fuzz::offsetIn(newHeader, after->SignedHeaderData) ==
                fuzz::offsetIn(oldHeader, before->SignedHeaderData) &&
            fuzz::equalBytes(after->SignedHeaderData, before->SignedHeaderData),
        "the same signed data");
}

void checkSigned(ByteView package, ByteView result) {
  const uint32_t oldLength = le32(package.subspan(8));
  const ByteView oldHeader = package.subspan(kPreambleSize, oldLength);
  const ByteView archive = package.subspan(kPreambleSize + oldLength);
  check(result.size() > package.size(), "the result is longer");
  const size_t proofSize = result.size() - package.size();
  check(fuzz::equalBytes(result.first(8), package.first(8)), "magic and version unchanged");
  check(le32(result.subspan(8)) == uint64_t{oldLength} + proofSize,
        "the header length grows by the proof");
  check(fuzz::equalBytes(result.subspan(kPreambleSize, oldLength), oldHeader),
        "the old header comes first, unchanged");
  check(fuzz::equalBytes(result.last(archive.size()), archive), "the archive is unchanged");
  const ByteView newHeader = result.subspan(kPreambleSize, oldLength + proofSize);
  const auto before = crxverify::ParseHeader(oldHeader);
  check(before.has_value(), "a signed header reads");
  checkProof(newHeader.subspan(oldLength), before->SignedHeaderData, archive);
  checkReadBack(oldHeader, newHeader);
}

// The archive in two pieces must give the same outcome; on success the new
// head followed by the archive must pass the same checks.
void checkPieces(ByteView package, const crxverify::Result<Bytes>& whole) {
  if (package.size() < kPreambleSize) return;
  const uint64_t headSize = kPreambleSize + uint64_t{le32(package.subspan(8))};
  if (headSize >= package.size()) return;
  const ByteView archive = package.subspan(headSize);
  const ByteView pieces[] = {archive.first(archive.size() / 2),
                             archive.subspan(archive.size() / 2)};
  const auto head =
      platformKey().signer.AppendPublisherProofToHead(package.first(headSize), pieces);
  check(head.has_value() == whole.has_value(), "pieces and whole agree on success");
  if (!head) {
    check(head.error().message() == whole.error().message() &&
              head.error().kind() == whole.error().kind(),
          "pieces and whole fail alike");
    return;
  }
  Bytes joined = *head;
  joined.insert(joined.end(), archive.begin(), archive.end());
  checkSigned(package, joined);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView package(data, size);
  const auto result = platformKey().signer.AppendPublisherProof(package);
  const ExpectedFailure expected = expectedFailure(package);
  if (expected.message.empty()) {
    check(result.has_value(), "a package that passes every check is signed");
    checkSigned(package, *result);
  } else {
    check(!result && result.error().message() == expected.message,
          "the first failing check's message");
    check(result.error().Is(crxverify::VerifyBadHeader) == expected.badHeader,
          "a bad preamble or header, and only that, fails as a bad header");
  }
  checkPieces(package, result);
  return 0;
}
