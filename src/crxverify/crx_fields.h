#ifndef CRXVERIFY_CRX_FIELDS_H_
#define CRXVERIFY_CRX_FIELDS_H_

// Field numbers of the CRX3 header messages, shared by the header reader,
// the signer, the verifier and the package writer.

#include <cstddef>
#include <cstdint>

namespace crxverify {

// The header: proofs by key kind, then the signed data.
inline constexpr int64_t kRsaProofField = 2;
inline constexpr int64_t kEcdsaProofField = 3;
inline constexpr int64_t kSignedHeaderDataField = 10000;

// One proof: the signer's public key and its signature.
inline constexpr int64_t kPublicKeyField = 1;
inline constexpr int64_t kSignatureField = 2;

// The signed data: the 16-byte ID of the package.
inline constexpr int64_t kCrxIdField = 1;
inline constexpr size_t kCrxIdSize = 16;

}  // namespace crxverify

#endif  // CRXVERIFY_CRX_FIELDS_H_
