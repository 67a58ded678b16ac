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

Bytes headOf(ByteView header) {
  Bytes head;
  head.reserve(crxcore::kPreambleSize + header.size());
  crxcore::appendPreamble(head, static_cast<uint32_t>(header.size()));
  crxcore::appendBytes(head, header);
  return head;
}

}  // namespace

Bytes signedHeaderDataOf(ByteView publicKeyDer) {
  return pbField(crxcore::kCrxIDField, crxcore::crxIDOf(publicKeyDer));
}

Result<Bytes> signedHead(const crxcore::Sha256Digest& signingInput, ByteView publicKeyDer,
                         const DeveloperKey& key, std::optional<size_t> wantedSize) {
  const Bytes signedHeaderData = signedHeaderDataOf(publicKeyDer);
  const auto sign = [&]() -> Result<Bytes> {
    const auto signature = key.signDigest(signingInput);
    if (!signature) return signature.error();
    return headOf(buildHeader(publicKeyDer, *signature, signedHeaderData));
  };
  return signForSize(sign, wantedSize);
}

Result<Bytes> signForSize(const std::function<Result<Bytes>()>& sign,
                          std::optional<size_t> wantedSize) {
  for (int attempt = 1;; ++attempt) {
    Result<Bytes> made = sign();
    if (!made || !wantedSize || made->size() == *wantedSize || attempt >= kSigningAttempts) {
      return made;
    }
  }
}

size_t headSize(ByteView publicKeyDer, size_t signatureSize) {
  const Bytes signature(signatureSize, 0);
  return headOf(buildHeader(publicKeyDer, signature, signedHeaderDataOf(publicKeyDer))).size();
}

size_t publisherProofSize(size_t publicKeyDerSize, size_t signatureSize) {
  Bytes proof = pbField(crxcore::kPublicKeyField, Bytes(publicKeyDerSize, 0));
  crxcore::appendBytes(proof, pbField(crxcore::kSignatureField, Bytes(signatureSize, 0)));
  return pbField(crxcore::kEcdsaProofField, proof).size();
}

}  // namespace plugseal
