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

Bytes signedHeaderDataOf(ByteView publicKeyDer) {
  return pbField(crxcore::kCrxIDField, crxcore::crxIDOf(publicKeyDer));
}

Result<Bytes> signedHead(const crxcore::Sha256Digest& signingInput, ByteView publicKeyDer,
                         const DeveloperKey& key) {
  const auto signature = key.signDigest(signingInput);
  if (!signature) return signature.error();
  const Bytes header = buildHeader(publicKeyDer, *signature, signedHeaderDataOf(publicKeyDer));
  Bytes head;
  head.reserve(crxcore::kPreambleSize + header.size());
  crxcore::appendPreamble(head, static_cast<uint32_t>(header.size()));
  crxcore::appendBytes(head, header);
  return head;
}

}  // namespace plugseal
