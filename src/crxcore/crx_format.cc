/*
 * Builds and takes apart the outer layout of a package: preamble, header, archive. Identifiers
 * come from the front of a public key's SHA-256, and proofs are nested length-delimited fields.
 * The preamble checks return the header length or a VerifyBadHeader failure, while splitAtArchive
 * never fails. The signing hash covers a prefix, the signed data's size, that data and then the
 * archive, in this order.
 */
#include "crxcore/crx_format.h"

#include <algorithm>

#include "crxcore/hex.h"

namespace crxcore {

CrxID crxIDOf(ByteView publicKeyDer) {
  const Sha256Digest digest = sha256(publicKeyDer);
  CrxID id{};
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

std::string extensionIDOf(ByteView publicKeyDer) { return deriveID(crxIDOf(publicKeyDer)); }

bool isDeveloperKeyHash(ByteView keyHash, ByteView crxID) {
  // The size tests come first because taking the front of a shorter hash would be out of range.
  return crxID.size() == kCrxIDSize && keyHash.size() >= kCrxIDSize &&
         std::ranges::equal(crxID, keyHash.first(kCrxIDSize));
}

Bytes ecdsaProofField(ByteView publicKeyDer, ByteView signature) {
  Bytes proof = pbField(kPublicKeyField, publicKeyDer);
  appendBytes(proof, pbField(kSignatureField, signature));
  return pbField(kEcdsaProofField, proof);
}

Bytes packageHead(std::initializer_list<ByteView> headerParts) {
  size_t headerLength = 0;
  for (const ByteView part : headerParts) headerLength += part.size();
  Bytes head;
  head.reserve(kPreambleSize + headerLength);
  appendBytes(head, asBytes(kCrxMagic));
  appendLe32(head, kCrxVersion);
  // The length field has 32 bits, so the parts together must stay below 4 GiB.
  appendLe32(head, static_cast<uint32_t>(headerLength));
  for (const ByteView part : headerParts) appendBytes(head, part);
  return head;
}

namespace {

Failure badPreamble(std::string message) {
  return Failure(std::move(message), crxverify::VerifyBadHeader);
}

}  // namespace

Result<uint32_t> checkPreambleOf(ByteView preamble, uint64_t packageSize) {
  // The two sizes are tested separately since the view may hold just the front of a larger
  // package.
  if (packageSize < kPreambleSize || preamble.size() < kPreambleSize ||
      !std::ranges::equal(asBytes(kCrxMagic), preamble.first(kCrxMagic.size()))) {
    return badPreamble("不是有效的 crx3 文件");
  }
  if (readLe32(preamble.subspan(4)) != kCrxVersion) return badPreamble("仅支持 crx3");
  const uint32_t headerLength = readLe32(preamble.subspan(8));
  // Adding in 64 bits keeps a huge length from wrapping past the test. At least one archive byte
  // must remain: with a length of 100, a package of 112 bytes is refused and one of 113 passes.
  if (headerLength == 0 || kPreambleSize + uint64_t{headerLength} >= packageSize) {
    return badPreamble("crx 头长度非法");
  }
  return headerLength;
}

Result<uint32_t> checkPreamble(ByteView head, uint64_t archiveSize) {
  const Result<uint32_t> headerLength = checkPreambleOf(head, uint64_t{head.size()} + archiveSize);
  // Here the head must end exactly where the header does, so a length of 100 needs a head of 112
  // bytes.
  if (headerLength && kPreambleSize + uint64_t{*headerLength} != head.size()) {
    return badPreamble("crx 头长度非法");
  }
  return headerLength;
}

PackageSplit splitAtArchive(ByteView package) {
  // When the preamble is short or the length leaves no archive byte, everything counts as head and
  // the archive is empty.
  size_t headSize = package.size();
  if (package.size() >= kPreambleSize) {
    const uint64_t end = kPreambleSize + uint64_t{readLe32(package.subspan(8))};
    if (end < package.size()) headSize = static_cast<size_t>(end);
  }
  return {package.first(headSize), package.subspan(headSize)};
}

Sha256 signingInputHash(ByteView signedHeaderData) {
  // The explicit 16 keeps the closing NUL in the hash; the text alone has 15 characters.
  static constexpr std::string_view kPrefix{"CRX3 SignedData\0", 16};
  Bytes size;
  appendLe32(size, static_cast<uint32_t>(signedHeaderData.size()));
  Sha256 hash;
  hash.update(asBytes(kPrefix)).update(size).update(signedHeaderData);
  // Returned unfinished, so that the caller can feed the archive in pieces of whatever size.
  return hash;
}

Sha256Digest signingInputDigest(ByteView signedHeaderData,
                                std::span<const ByteView> archivePieces) {
  Sha256 hash = signingInputHash(signedHeaderData);
  for (ByteView piece : archivePieces) hash.update(piece);
  return hash.finish();
}

}  // namespace crxcore
