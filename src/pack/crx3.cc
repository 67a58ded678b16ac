#include "pack/crx3.h"

#include "crxcore/crx_format.h"

namespace plugseal {
namespace {

using crxcore::pbField;

Bytes buildHeader(ByteView publicKeyDer, ByteView signature, ByteView signedHeaderData) {
  Bytes proof = pbField(crxcore::kPublicKeyField, publicKeyDer);
  crxcore::appendBytes(proof, pbField(crxcore::kSignatureField, signature));
  Bytes header = pbField(crxcore::kEcdsaProofField, proof);
  crxcore::appendBytes(header, pbField(crxcore::kSignedHeaderDataField, signedHeaderData));
  return header;
}

}  // namespace

Result<CrxPackage> signCRX3(ZipArchive archive, ByteView publicKeyDer, const DeveloperKey& key) {
  const crxcore::CrxID crxID = crxcore::crxIDOf(publicKeyDer);
  const Bytes signedHeaderData = pbField(crxcore::kCrxIDField, crxID);
  const auto signature =
      key.signDigest(crxcore::signingInputDigest(signedHeaderData, archive.pieces()));
  if (!signature) return signature.error();

  const Bytes header = buildHeader(publicKeyDer, *signature, signedHeaderData);
  Bytes head;
  head.reserve(crxcore::kPreambleSize + header.size());
  crxcore::appendPreamble(head, static_cast<uint32_t>(header.size()));
  crxcore::appendBytes(head, header);
  return CrxPackage{std::move(head), std::move(archive)};
}

}  // namespace plugseal
