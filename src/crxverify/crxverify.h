#ifndef CRXVERIFY_CRXVERIFY_H_
#define CRXVERIFY_CRXVERIFY_H_

// crxverify: reads the header of a CRX3 package back into its proofs and
// signed data, and adds a publisher proof to a finished package.
//
// A CRX3 package is "Cr24", the version 3 and the header length H (both
// unsigned 32-bit little-endian), H bytes of a Protocol Buffers header
// message, and the zip archive up to the end of the file.
//
// Records parsed out of bytes hold views (std::span) into those bytes: the
// caller keeps them alive and unchanged while it uses the records.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "crxverify/ec_key.h"
#include "crxverify/result.h"

namespace crxverify {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// ---- Protocol Buffers wire reading ----

// A base-128 varint at the start of some bytes. `count` is the number of
// bytes it took; 0 when no complete varint of at most 10 bytes stands
// there (the value is then 0). Bits beyond the 64th are dropped.
struct Varint {
  uint64_t value = 0;
  size_t count = 0;
};
Varint readVarint(ByteView bytes);

// The length-delimited values of one message, by field number, each list
// in message order. Values are views into the message.
using FieldMap = std::unordered_map<int64_t, std::vector<ByteView>>;

// What walkProto collected, and its one possible failure.
struct WalkResult {
  FieldMap fields;
  std::optional<Error> error;
  bool readToEnd = false;  // every byte was read: no failure and no quiet early end
};

// Collects the length-delimited fields of `message`, stepping over varint
// and fixed-width values. Cut-off content, group tags and undefined wire
// types end the walk quietly. The one failure, "字段 N 长度越界", is a
// length that runs past the end; `fields` then holds what came before it.
WalkResult walkProto(ByteView message);

// ---- Header parsing ----

// One signature proof of the header.
struct Proof {
  int64_t Kind = 0;        // the header field it stood under: 2 (RSA) or 3 (ECDSA)
  ByteView PublicKey;      // the first public_key value
  ByteView Signature;      // the first signature value
  Sha256Digest KeyHash{};  // SHA-256 of PublicKey
};

struct Header {
  std::vector<Proof> Proofs;  // those of field 2 first, then field 3, each in order
  ByteView SignedHeaderData;  // the first field-10000 value that walks cleanly
  ByteView CrxID;             // its first crx_id value; empty when none
};

// Reads a header message (the H bytes after the preamble). Proofs and
// signed data that cannot be read are skipped. Fails only when the walk of
// the whole message fails: "crx 头非法: 字段 N 长度越界", which answers the
// kind test for VerifyBadHeader.
Result<Header> ParseHeader(ByteView header);

// ---- The publisher proof ----

struct NewSignerResult;

// Adds publisher proofs with the platform's P-256 key.
class Signer {
 public:
  Signer(Signer&&) = default;
  Signer& operator=(Signer&&) = default;

  // A new package: the old header with one more ECDSA proof behind it, and
  // the archive unchanged. Checks, in order: "不是有效的 crx3 文件" (short,
  // or no "Cr24"), "仅支持 crx3" (version not 3), "crx 头长度非法" (H is 0
  // or leaves no archive byte), ParseHeader's error unchanged,
  // "crx 头非法: 末尾有无法读取的字节" (the header's walk ends before its
  // end, so that a proof behind it would go unseen or break the header),
  // "缺少 signed_header_data，无法追加 publisher proof", "平台签名失败: ...".
  Result<Bytes> AppendPublisherProof(ByteView package) const;

  // The same for a package held in pieces: `head` is the preamble and
  // header (12 + H bytes) and the archive is `archivePieces` joined in
  // order. Returns the new preamble and header; the archive stays as it is
  // and follows them unchanged.
  Result<Bytes> AppendPublisherProof(ByteView head, std::span<const ByteView> archivePieces) const;

  // SHA-256 of the signer's public key DER.
  const Sha256Digest& publicKeyHash() const { return keyHash; }

 private:
  friend Result<NewSignerResult> NewSigner(ByteView pem);
  Signer(EcKey priv, Bytes pubDER, const Sha256Digest& keyHash)
      : priv(std::move(priv)), pubDER(std::move(pubDER)), keyHash(keyHash) {}

  EcKey priv;
  Bytes pubDER;          // SubjectPublicKeyInfo DER of the public key
  Sha256Digest keyHash;  // SHA-256 of pubDER
};

struct NewSignerResult {
  Signer signer;
  Sha256Digest keyHash;  // the same bytes as the signer's own key hash
};

// A signer from the first PEM block of a key file, SEC1 or PKCS#8 under any
// label, on P-256. Messages: "publisher key 不是合法 PEM",
// "publisher key 解析失败: <SEC1 error> / <PKCS#8 error>",
// "publisher key 不是 ECDSA 私钥", "publisher key 必须是 P-256，实际 <curve>",
// "序列化公钥失败: ...".
Result<NewSignerResult> NewSigner(ByteView pem);

// ---- Verifying a whole package ----

struct VerifyOptions {
  // Key hashes (SHA-256 of a public key DER, as Proof::KeyHash) that must
  // each have a proof in the package, such as the platform's publisher key.
  std::vector<Sha256Digest> requiredKeyHashes;
  // Also check that the archive is a well-formed zip that is safe to unpack.
  bool checkArchive = false;
};

// One proof of a verified package.
struct ProofReport {
  int64_t Kind = 0;        // 2 (RSA) or 3 (ECDSA)
  Sha256Digest KeyHash{};  // SHA-256 of its public key
  bool Developer = false;  // its key hashes to the package's crx_id
  bool Verified = false;   // its signature verifies over the signing input
};

struct VerifyReport {
  VerifyResult Outcome = VerifyOK;
  std::string ExtensionID;          // the crx_id in letters a to p; empty when none was read
  std::vector<ProofReport> Proofs;  // in ParseHeader's order; empty when none was read
};

struct Verification {
  VerifyReport report;
  std::optional<Error> error;  // set exactly when the outcome is not VerifyOK; its kind is it
};

// Checks a whole package, in this order, and reports the first kind that
// fails:
//   VerifyBadHeader     the preamble ("Cr24", version 3, header length, as
//                       AppendPublisherProof checks them) or ParseHeader;
//   VerifyBadFormat     a proof under field 3 whose key is not a P-256
//                       SubjectPublicKeyInfo or whose signature is not DER,
//                       or one under field 2 that is not an RSA key with a
//                       signature of the key's size;
//   VerifyMissingProof  no 16-byte crx_id, no proof whose key hashes to it
//                       (the developer's), or a required key hash without a
//                       proof;
//   VerifyBadSignature  a proof whose signature does not verify (ECDSA, or
//                       RSA PKCS#1 v1.5, over SHA-256 of the signing input);
//   VerifyBadFormat     with checkArchive, an archive that is not a
//                       well-formed, safe zip.
// The report covers every proof as far as the header could be read, also
// when the outcome is not VerifyOK.
Verification VerifyPackage(ByteView package, const VerifyOptions& options = {});

}  // namespace crxverify

#endif  // CRXVERIFY_CRXVERIFY_H_
