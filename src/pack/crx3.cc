/*
 * Builds the head that goes in front of an archive and works out its size in advance. Signing and
 * measuring share headOf, so a size from headSize fits what signedHead returns for a signature of
 * that length. signedHead derives the signed header data once, then lets signForSize repeat the
 * signing.
 */
#include "pack/crx3.h"

#include "crxcore/crx_format.h"

namespace plugseal::pack {
namespace {

using crxcore::pbField;

Bytes headOf(ByteView publicKeyDer, ByteView signature, ByteView signedHeaderData) {
  return crxcore::packageHead({crxcore::ecdsaProofField(publicKeyDer, signature),
                               pbField(crxcore::kSignedHeaderDataField, signedHeaderData)});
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
    return headOf(publicKeyDer, *signature, signedHeaderData);
  };
  return signForSize(sign, wantedSize);
}

Result<Bytes> signForSize(const std::function<Result<Bytes>()>& sign,
                          std::optional<size_t> wantedSize) {
  for (int attempt = 1;; ++attempt) {
    Result<Bytes> made = sign();
    // Failure is tested first, so size() is asked only of a real head. The last attempt is
    // returned even at the wrong size.
    if (!made || !wantedSize || made->size() == *wantedSize || attempt >= kSigningAttempts) {
      return made;
    }
  }
}

size_t headSize(ByteView publicKeyDer, size_t signatureSize) {
  // Only the length counts here, so zeros stand in for signature bytes.
  const Bytes signature(signatureSize, 0);
  return headOf(publicKeyDer, signature, signedHeaderDataOf(publicKeyDer)).size();
}

size_t publisherProofSize(size_t publicKeyDerSize, size_t signatureSize) {
  return crxcore::ecdsaProofField(Bytes(publicKeyDerSize, 0), Bytes(signatureSize, 0)).size();
}

}  // namespace plugseal::pack
