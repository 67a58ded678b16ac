#ifndef CRXVERIFY_CRXVERIFY_H_
#define CRXVERIFY_CRXVERIFY_H_

// crxverify: reads the header of a CRX3 package back into its proofs and
// signed data, adds a publisher proof to a finished package, and verifies
// whole packages. C++20; link the crxverify target (or `pkg-config
// crxverify`).
//
// A CRX3 package is "Cr24", the version 3 and the header length H (both
// unsigned 32-bit little-endian), H bytes of a Protocol Buffers header
// message, and the zip archive up to the end of the file.
//
// Records parsed out of bytes hold views (std::span) into those bytes: the
// caller keeps them alive and unchanged while it uses the records. No
// operation throws; each returns a Result or a report.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "crxverify/result.h"

namespace crxverify {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Sha256Digest = std::array<uint8_t, 32>;

// ---- Reading a header ----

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
// the whole message fails: "crx 头非法: 字段 N 长度越界", of kind
// VerifyBadHeader.
Result<Header> ParseHeader(ByteView header);

// ---- Adding the publisher proof ----

// Adds publisher proofs with the platform's P-256 key. Move-only: it owns
// the private key, which it clears when it goes.
class Signer {
 public:
  Signer(Signer&&) noexcept;
  Signer& operator=(Signer&&) noexcept;
  ~Signer();

  // A new package: the old header with one more ECDSA proof behind it, and
  // the archive unchanged. Checks, in order: "不是有效的 crx3 文件" (short,
  // or no "Cr24"), "仅支持 crx3" (version not 3), "crx 头长度非法" (H is 0
  // or leaves no archive byte), ParseHeader's failure unchanged,
  // "crx 头非法: 末尾有无法读取的字节" (the header's walk ends before its
  // end, so that a proof behind it would go unseen or break the header),
  // "缺少 signed_header_data，无法追加 publisher proof",
  // "平台签名失败: ...", "crx 头过长，无法追加 publisher proof". The
  // failures of the preamble and of the header, up to the unreadable bytes,
  // are of kind VerifyBadHeader, as VerifyPackage reports the same package.
  Result<Bytes> AppendPublisherProof(ByteView package) const;

  // The same for a package held in pieces, returning only the new head:
  // `head` is the preamble and header (12 + H bytes) and the archive is
  // `archivePieces` joined in order. The archive stays as it is and follows
  // the new head unchanged.
  Result<Bytes> AppendPublisherProofToHead(ByteView head,
                                           std::span<const ByteView> archivePieces) const;

  // The same for an archive that is not held in memory: `readArchive`
  // hands its `archiveSize` bytes, in order and in pieces, to the function
  // it is given, and returns the failure that stopped it, if any, which is
  // then returned unchanged. It is called once, after the header checks.
  using ArchiveReader = std::function<Result<void>(const std::function<void(ByteView)>& take)>;
  Result<Bytes> AppendPublisherProofToHead(ByteView head, uint64_t archiveSize,
                                           const ArchiveReader& readArchive) const;

  // The same for a caller that hashed the signing input while it wrote the
  // archive: `signingInputDigest` is the SHA-256 of the signing input made
  // of the head's signed header data and the `archiveSize` bytes of the
  // archive, so the archive is not read again. A wrong digest gives a proof
  // that does not verify.
  Result<Bytes> AppendPublisherProofToHead(ByteView head, uint64_t archiveSize,
                                           const Sha256Digest& signingInputDigest) const;

  // SHA-256 of the signer's public key DER: the key hash of its proofs.
  const Sha256Digest& KeyHash() const;

 private:
  struct Impl;
  explicit Signer(std::unique_ptr<Impl> impl);
  Result<Bytes> headWithProof(ByteView header, const Sha256Digest& signingInputDigest) const;
  friend Result<Signer> NewSigner(ByteView pem);

  std::unique_ptr<Impl> impl_;
};

// A signer from the first PEM block of a key file, SEC1 or PKCS#8 under any
// label, on P-256. Its KeyHash() is the key hash of the proofs it makes.
// Messages: "publisher key 不是合法 PEM",
// "publisher key 解析失败: <SEC1 reason> / <PKCS#8 reason>",
// "publisher key 不是 ECDSA 私钥", "publisher key 必须是 P-256，实际 <curve>",
// "序列化公钥失败: ...".
Result<Signer> NewSigner(ByteView pem);

// ---- Verifying a whole package ----

struct VerifyOptions {
  // Key hashes (SHA-256 of a public key DER, as Proof::KeyHash) that must
  // each have a proof in the package, such as the platform's publisher key.
  std::vector<Sha256Digest> RequiredKeyHashes;
  // Also check the archive: exactly what a well-formed zip writer produces
  // (entries end to end, each named once by the central directory at its
  // own offset, nothing left over), every entry stored or DEFLATE-
  // compressed and inflating to its recorded size and CRC-32, and every
  // name safe to unpack inside a folder. Each entry is inflated once.
  bool CheckArchive = false;
  // Threads that inflate entries while the package is read; 0: one per
  // core. The report is the same for any number.
  unsigned Threads = 0;
  // Called from time to time, on the thread that reads the package, with
  // the bytes read so far and the package's size: for showing progress.
  // The size is UINT64_MAX while it is not known: a package read from a
  // pipe without CheckArchive.
  std::function<void(uint64_t done, uint64_t total)> Progress = {};
};

// One proof of a verified package.
struct ProofReport {
  int64_t Kind = 0;        // 2 (RSA) or 3 (ECDSA)
  Sha256Digest KeyHash{};  // SHA-256 of its public key
  bool Developer = false;  // its key hashes to the package's crx_id
  bool Verified = false;   // its signature verifies over the signing input
};

struct VerifyReport {
  VerifyResult Verdict = VerifyOK;  // the first check that failed, or VerifyOK
  std::string Message = "ok";       // "ok", or what failed: "<Verdict.Error()>: <detail>"
  std::string ExtensionID;          // the crx_id in letters a to p; empty when none was read
  std::vector<ProofReport> Proofs;  // in ParseHeader's order; empty when none was read

  bool OK() const { return Verdict == VerifyOK; }
};

// Checks a whole package, in this order, and reports the first kind that
// fails (messages "<kind's text>: <detail>"):
//   VerifyBadHeader     the preamble ("Cr24", version 3, header length, as
//                       AppendPublisherProof checks them), a header over
//                       8 MiB, or ParseHeader;
//   VerifyBadFormat     a proof under field 3 whose key is not a P-256
//                       SubjectPublicKeyInfo or whose signature is not DER,
//                       or one under field 2 that is not an RSA key with a
//                       signature of the key's size;
//   VerifyMissingProof  no 16-byte crx_id, no proof whose key hashes to it
//                       (the developer's), or a required key hash without a
//                       proof;
//   VerifyBadSignature  a proof whose signature does not verify (ECDSA, or
//                       RSA PKCS#1 v1.5, over SHA-256 of the signing input);
//   VerifyBadFormat     with CheckArchive, an archive that breaks a rule:
//                       "归档不是合法的 zip: ..." or "归档条目 "NAME" ...".
// The report covers every proof as far as the header could be read, also
// when the verdict is not VerifyOK. The package is read once, front to
// back, and memory stays bounded (well under 64 MiB) whatever its size:
// the central directory may hold at most 24 MiB.
VerifyReport VerifyPackage(ByteView package, const VerifyOptions& options = {});

// VerifyPackage for the package file at `path`, read in pieces and never
// held whole: the same report as VerifyPackage gives for the file's bytes.
// A file that is not a regular file (a pipe) is read once, front to back:
// a bad header fails at once, and the rest is only hashed, unless
// CheckArchive, which reads the archive's end first: then the package is
// copied to a temporary file ($TMPDIR, without a name) first, up to 2 GiB.
// Fails only when the file cannot be read: "open PATH: reason",
// "read PATH: reason", and past 2 GiB with CheckArchive
// "read PATH: 包不是普通文件，超过 2 GiB 时无法检查归档，请先把它存成文件再验证".
Result<VerifyReport> VerifyPackageFile(const std::string& path, const VerifyOptions& options = {});

}  // namespace crxverify

#endif  // CRXVERIFY_CRXVERIFY_H_
