/*
 * Builds a signed CRX3 package from a finished ZIP archive. signCRX3 derives the ID from the
 * public key, wraps it as the signed header data, signs a digest over that data and the archive,
 * and puts key and signature into the header. The result keeps the head and the archive as two
 * parts.
 */
#include "plugseal/crx3.h"

#include "crxverify/crx_fields.h"
#include "crxverify/package.h"
#include "crxverify/signing_input.h"

namespace plugseal {
namespace {

using crxverify::kCrxIdField;
using crxverify::kEcdsaProofField;
using crxverify::kPublicKeyField;
using crxverify::kSignatureField;
using crxverify::kSignedHeaderDataField;

// The fields nest: the proof holds key and signature, and the header holds that proof followed by
// the signed data.
Bytes buildHeader(std::span<const uint8_t> publicKeyDer, std::span<const uint8_t> signature,
                  std::span<const uint8_t> signedHeaderData) {
  Bytes proof = pbField(kPublicKeyField, publicKeyDer);
  appendBytes(proof, pbField(kSignatureField, signature));
  Bytes header = pbField(kEcdsaProofField, proof);
  appendBytes(header, pbField(kSignedHeaderDataField, signedHeaderData));
  return header;
}

}  // namespace

Result<CrxPackage> signCRX3(ZipArchive archive, std::span<const uint8_t> publicKeyDer,
                            const DeveloperKey& key) {
  const CrxId crxId = crxIdOf(publicKeyDer);
  // The same bytes are signed and stored in the header; if the two differed, the signature would
  // not match.
  const Bytes signedHeaderData = pbField(kCrxIdField, crxId);
  const auto signature =
      key.signDigest(crxverify::signingInputDigest(signedHeaderData, archive.pieces()));
  if (!signature) return std::unexpected(signature.error());

  const Bytes header = buildHeader(publicKeyDer, *signature, signedHeaderData);
  Bytes head(crxverify::kCrxMagic.begin(), crxverify::kCrxMagic.end());
  head.reserve(crxverify::kPreambleSize + header.size());
  appendLe32(head, crxverify::kCrxVersion);
  appendLe32(head, static_cast<uint32_t>(header.size()));
  appendBytes(head, header);
  // The archive is moved only here, after its pieces have gone into the digest.
  return CrxPackage{std::move(head), std::move(archive)};
}

}  // namespace plugseal
