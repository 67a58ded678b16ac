/*
 * Turns a publisher's private key in PEM into a signer and appends that key's proof to the header
 * of an existing crx package. Every successful append passes checkHead and then headWithProof; the
 * forms differ in how the archive reaches the signing hash: whole, in pieces, through a reader
 * callback, or already hashed by the caller. The old header's bytes go into the new head
 * unchanged, with the proof behind them. Failures come back as Result errors.
 */
#include <string>
#include <string_view>

#include "crxcore/crx_format.h"
#include "crxcore/ec_key.h"
#include "crxcore/private_key.h"
#include "crxverify/crxverify.h"
#include "crxverify/header.h"

namespace crxverify {

using crxcore::EcKey;
using crxcore::kPreambleSize;

struct Signer::Impl {
  EcKey priv;
  Bytes pubDER;          // SubjectPublicKeyInfo DER of the public key
  Sha256Digest keyHash;  // SHA-256 of pubDER
};

Signer::Signer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Signer::Signer(Signer&&) noexcept = default;
Signer& Signer::operator=(Signer&&) noexcept = default;
Signer::~Signer() = default;

const Sha256Digest& Signer::KeyHash() const { return impl_->keyHash; }

Result<Signer> NewSigner(ByteView pem) {
  Result<EcKey> key = crxcore::readPrivateKeyPem(pem, crxcore::KeyRole::kPublisher);
  if (!key) return key.error();
  auto pubDER = key->publicKeyDer();
  if (!pubDER) return pubDER.error().withContext("序列化公钥失败");
  // Hashed before the next line moves pubDER away.
  const Sha256Digest keyHash = crxcore::sha256(*pubDER);
  return Signer(std::make_unique<Signer::Impl>(std::move(*key), std::move(*pubDER), keyHash));
}

Result<Bytes> Signer::AppendPublisherProof(ByteView package) const {
  const auto [head, archive] = crxcore::splitAtArchive(package);
  // The whole archive goes in as a single piece; the one-element span over the local view is used
  // only during this call.
  auto newHead = AppendPublisherProofToHead(head, {&archive, 1});
  if (!newHead) return newHead.error();
  Bytes result;
  result.reserve(newHead->size() + archive.size());
  crxcore::appendBytes(result, *newHead);
  crxcore::appendBytes(result, archive);
  return result;
}

Result<Bytes> Signer::AppendPublisherProofToHead(ByteView head,
                                                 std::span<const ByteView> archivePieces) const {
  // The preamble check needs the total archive size before anything is hashed, so the sizes are
  // summed first.
  uint64_t archiveSize = 0;
  for (ByteView piece : archivePieces) archiveSize += piece.size();
  return AppendPublisherProofToHead(head, archiveSize,
                                    [&](const std::function<void(ByteView)>& take) {
                                      for (ByteView piece : archivePieces) take(piece);
                                      return Result<void>();
                                    });
}

namespace {

// A head that a publisher proof may be appended to: its header, and the
// signed header data found in it.
struct CheckedHead {
  ByteView header;
  ByteView signedHeaderData;  // within the header
};

Result<CheckedHead> checkHead(ByteView head, uint64_t archiveSize) {
  const auto headerLength = crxcore::checkPreamble(head, archiveSize);
  if (!headerLength) return headerLength.error();
  const ByteView header = head.subspan(kPreambleSize, *headerLength);
  const WalkResult walk = walkProto(header);
  const auto parsed = headerFromWalk(walk);
  if (!parsed) return parsed.error();
  // Readers stop where the walk stops: a proof behind unreadable bytes would
  // never be seen, and behind a cut-off length it would break the header.
  if (!walk.readToEnd) return Failure("crx 头非法: 末尾有无法读取的字节", VerifyBadHeader);
  // Absent and empty signed data are refused alike, and without a kind, unlike the bad-header
  // failures above.
  if (parsed->SignedHeaderData.empty()) {
    return Failure("缺少 signed_header_data，无法追加 publisher proof");
  }
  return CheckedHead{header, parsed->SignedHeaderData};
}

}  // namespace

Result<Bytes> Signer::AppendPublisherProofToHead(ByteView head, uint64_t archiveSize,
                                                 const ArchiveReader& readArchive) const {
  const auto checked = checkHead(head, archiveSize);
  if (!checked) return checked.error();
  crxcore::Sha256 signingInput = crxcore::signingInputHash(checked->signedHeaderData);
  // The hash already holds everything that precedes the archive, so the reader must hand over the
  // pieces in archive order.
  const auto read = readArchive([&](ByteView piece) { signingInput.update(piece); });
  if (!read) return read.error();
  return headWithProof(checked->header, signingInput.finish());
}

Result<Bytes> Signer::AppendPublisherProofToHead(ByteView head, uint64_t archiveSize,
                                                 const Sha256Digest& signingInputDigest) const {
  const auto checked = checkHead(head, archiveSize);
  if (!checked) return checked.error();
  // The digest must cover the full signing input, not the archive alone.
  return headWithProof(checked->header, signingInputDigest);
}

Result<Bytes> Signer::headWithProof(ByteView header, const Sha256Digest& signingInputDigest) const {
  const auto signature = impl_->priv.signDigest(signingInputDigest);
  if (!signature) return signature.error().withContext("平台签名失败");

  const Bytes proof = crxcore::ecdsaProofField(impl_->pubDER, *signature);
  // The sum is taken in 64 bits so that it cannot wrap: a header of 4294967290 bytes and a proof
  // of 100 make 4294967390, above the 4294967295 that a 32-bit header length can hold.
  if (uint64_t{header.size()} + proof.size() > UINT32_MAX) {
    return Failure("crx 头过长，无法追加 publisher proof");
  }
  return crxcore::packageHead({header, proof});
}

}  // namespace crxverify
