#ifndef CRXCORE_CRX_FORMAT_H_
#define CRXCORE_CRX_FORMAT_H_

// The CRX3 package format, shared by the package writer, the header reader,
// the signer and the verifier. A package is the preamble ("Cr24", the
// version 3 and the header length H, each unsigned 32-bit little-endian),
// H header bytes, then the archive to the end of the file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "crxcore/bytes.h"
#include "crxcore/result.h"
#include "crxcore/sha256.h"

namespace crxcore {

inline constexpr std::string_view kCrxMagic = "Cr24";
inline constexpr uint32_t kCrxVersion = 3;
inline constexpr size_t kPreambleSize = 12;

// Field numbers of the header messages. The header: proofs by key kind,
// then the signed data.
inline constexpr int64_t kRsaProofField = 2;
inline constexpr int64_t kEcdsaProofField = 3;
inline constexpr int64_t kSignedHeaderDataField = 10000;
// One proof: the signer's public key and its signature.
inline constexpr int64_t kPublicKeyField = 1;
inline constexpr int64_t kSignatureField = 2;
// The signed data: the 16-byte ID of the package.
inline constexpr int64_t kCrxIDField = 1;
inline constexpr size_t kCrxIDSize = 16;

// The first 16 bytes of SHA-256 over a public key DER: the package's
// crx_id and, in letters, the extension ID.
using CrxID = std::array<uint8_t, kCrxIDSize>;
CrxID crxIDOf(ByteView publicKeyDer);

// The 32-letter extension ID of a public key DER: deriveID of its CrxID.
std::string extensionIDOf(ByteView publicKeyDer);

// Whether the proof whose public key hashes to `keyHash` is the developer's:
// `crxID` has the full 16 bytes and `keyHash` begins with them.
bool isDeveloperKeyHash(ByteView keyHash, ByteView crxID);

// One ECDSA proof as it stands in a header: field 3 holding the public key
// DER and the signature.
Bytes ecdsaProofField(ByteView publicKeyDer, ByteView signature);

// The head of a package: the preamble ("Cr24", the version 3 and H) and the
// header, `headerParts` joined in order, whose H bytes it counts.
// REQUIRES: the parts hold at most UINT32_MAX bytes.
Bytes packageHead(std::initializer_list<ByteView> headerParts);

// H for a package of `packageSize` bytes that begins with `preamble` (its
// first 12 bytes, or all of it when it is shorter). Fails, of the kind
// VerifyBadHeader, with "不是有效的 crx3 文件", "仅支持 crx3" or
// "crx 头长度非法" (H is 0 or leaves no archive byte).
Result<uint32_t> checkPreambleOf(ByteView preamble, uint64_t packageSize);

// The same for a package held as `head` followed by an archive of
// `archiveSize` bytes, where `head` must be exactly the preamble and the
// header ("crx 头长度非法", of the same kind, when it is not).
Result<uint32_t> checkPreamble(ByteView head, uint64_t archiveSize);

// A package in one buffer, split where its header length says the archive
// begins. When that length is out of range the whole package is the head,
// so that checkPreamble reports it.
struct PackageSplit {
  ByteView head;
  ByteView archive;
};
PackageSplit splitAtArchive(ByteView package);

// A hash fed with what goes before the archive in the signing input
// (below), for an archive that is hashed as it is made.
Sha256 signingInputHash(ByteView signedHeaderData);

// SHA-256 of the signing input that every proof signs: "CRX3 SignedData"
// and a zero byte, the length of the signed header data (unsigned 32-bit
// little-endian), the signed header data, and the whole archive. Hashed in
// pieces, so that the archive, itself given in pieces, is never copied.
Sha256Digest signingInputDigest(ByteView signedHeaderData, std::span<const ByteView> archivePieces);

}  // namespace crxcore

#endif  // CRXCORE_CRX_FORMAT_H_
