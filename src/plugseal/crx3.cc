#include "plugseal/crx3.h"

#include "crxverify/signing_input.h"

namespace plugseal {
namespace {

constexpr uint64_t kEcdsaProofField = 3;
constexpr uint64_t kSignedHeaderDataField = 10000;
constexpr uint64_t kPublicKeyField = 1;
constexpr uint64_t kSignatureField = 2;
constexpr uint64_t kCrxIdField = 1;
constexpr uint32_t kVersion = 3;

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
  const Bytes signedHeaderData = pbField(kCrxIdField, crxId);
  const auto signature =
      key.signDigest(crxverify::signingInputDigest(signedHeaderData, archive.pieces()));
  if (!signature) return std::unexpected(signature.error());

  const Bytes header = buildHeader(publicKeyDer, *signature, signedHeaderData);
  Bytes head = {'C', 'r', '2', '4'};
  head.reserve(12 + header.size());
  appendLe32(head, kVersion);
  appendLe32(head, static_cast<uint32_t>(header.size()));
  appendBytes(head, header);
  return CrxPackage{std::move(head), std::move(archive)};
}

}  // namespace plugseal
