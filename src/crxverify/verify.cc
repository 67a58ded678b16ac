/*
 * Judges a crx package by its header, its proofs and, on request, its archive, and reports a
 * verdict with details on each proof. PackageCheck::open reads and parses the header from a source
 * or a stream; finish hashes the archive, scanning it if asked, and judge turns the results into
 * one report. A header that is refused is remembered in badHeader_ and becomes a verdict in
 * finish, while a failed read comes back as a Result error. VerifyPackage and VerifyPackageFile
 * run both steps in that order.
 */
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <string>

#include "crxcore/crx_format.h"
#include "crxcore/hex.h"
#include "crxcore/openssl_util.h"
#include "crxverify/archive_scan.h"
#include "crxverify/byte_stream.h"
#include "crxverify/crxverify.h"
#include "crxverify/file_calls.h"
#include "crxverify/package_check.h"
#include "crxverify/package_stream.h"

namespace crxverify {
namespace {

using crxcore::EvpPkeyCtxPtr;
using crxcore::EvpPkeyPtr;
using crxcore::kCrxIDSize;
using crxcore::kPreambleSize;
using crxcore::kRsaProofField;

// A header of a few proofs takes well under a kilobyte; one beyond this is
// refused before it is read, so that memory stays bounded.
constexpr uint64_t kMaxHeaderBytes = uint64_t{8} << 20;

// The public key of a proof, when it is the SubjectPublicKeyInfo its kind
// needs: P-256 by name for ECDSA, any RSA key for RSA.
EvpPkeyPtr proofKey(const Proof& proof) {
  const unsigned char* p = proof.PublicKey.data();
  // d2i_PUBKEY moves p past what it parsed, so p short of the end means trailing bytes, which are
  // refused. The error queue is cleared because a failed parse leaves entries that later OpenSSL
  // calls could trip over.
  EvpPkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(proof.PublicKey.size())));
  ERR_clear_error();
  if (!key || p != proof.PublicKey.data() + proof.PublicKey.size()) return nullptr;
  if (proof.Kind == kRsaProofField)
    return EVP_PKEY_is_a(key.get(), "RSA") ? std::move(key) : nullptr;
  char group[64] = {};
  char encoding[64] = {};
  // "prime256v1" is OpenSSL's name for P-256. The encoding check turns away keys that spell out
  // the curve's parameters instead of naming it.
  const bool p256 =
      EVP_PKEY_is_a(key.get(), "EC") &&
      EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, nullptr) == 1 &&
      std::string_view(group) == "prime256v1" &&
      EVP_PKEY_get_utf8_string_param(key.get(), "encoding", encoding, sizeof encoding, nullptr) ==
          1 &&
      std::string_view(encoding) == "named_curve";
  return p256 ? std::move(key) : nullptr;
}

// A DER ECDSA signature, exactly: it must encode back to the same bytes.
bool isDerEcdsaSignature(ByteView signature) {
  const unsigned char* p = signature.data();
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(signature.size()));
  ERR_clear_error();
  if (parsed == nullptr) return false;
  unsigned char* encoded = nullptr;
  // With encoded null, OpenSSL allocates the buffer, which is freed below on both outcomes.
  const int length = i2d_ECDSA_SIG(parsed, &encoded);
  // Testing the length first keeps std::equal from running on a failed encoding. The comparison
  // leaves one accepted spelling per signature: an integer 5 written as 02 02 00 05 would come
  // back as 02 01 05 and not match.
  const bool same = length > 0 && p == signature.data() + signature.size() &&
                    std::equal(signature.begin(), signature.end(), encoded, encoded + length);
  OPENSSL_free(encoded);
  ECDSA_SIG_free(parsed);
  return same;
}

bool wellFormedSignature(const Proof& proof, EVP_PKEY* key) {
  if (proof.Kind == kRsaProofField) {
    // An RSA signature is as long as the key's modulus: 256 bytes for a 2048-bit key.
    return proof.Signature.size() == static_cast<size_t>(EVP_PKEY_get_size(key));
  }
  return isDerEcdsaSignature(proof.Signature);
}

bool verifies(const Proof& proof, EVP_PKEY* key, const Sha256Digest& digest) {
  const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1;
  // RSA needs the padding and the hash named, because the hash's identifier is part of what PKCS
  // #1 v1.5 signs; for ECDSA the digest alone is enough.
  if (ok && proof.Kind == kRsaProofField) {
    ok = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1;
  }
  // EVP_PKEY_verify takes the finished digest, not the message. It can return 0 or a negative
  // value on failure, so only exactly 1 counts as verified.
  ok = ok && EVP_PKEY_verify(ctx.get(), proof.Signature.data(), proof.Signature.size(),
                             digest.data(), digest.size()) == 1;
  ERR_clear_error();
  return ok;
}

// The failure must carry a kind, which is dereferenced here. Whatever the report already says
// about the proofs is kept.
VerifyReport failed(VerifyReport report, const Failure& failure) {
  report.Verdict = *failure.kind();
  report.Message = failure.message();
  return report;
}

// "<kind's text>: <detail>", of that kind.
Failure verifyFailure(VerifyResult kind, std::string_view detail) {
  return Failure(std::string(detail), kind).withContext(kind.Error());
}

// Positions in messages count from one: index 0 reads as 第 1 个.
std::string nth(size_t index) { return "第 " + std::to_string(index + 1) + " 个签名证明"; }

// The first required proof that is missing, or nullopt.
std::optional<std::string> missingProof(const Header& header, const VerifyReport& report,
                                        const VerifyOptions& options) {
  // Comes first because a developer proof is recognized by its match with crx_id. Only presence is
  // judged here; whether the signatures verify is decided afterwards.
  if (header.CrxID.size() != kCrxIDSize) return "signed_header_data 里没有 16 字节的 crx_id";
  if (std::ranges::none_of(report.Proofs, &ProofReport::Developer)) {
    return "没有与 crx_id 相符的开发者签名证明";
  }
  for (const Sha256Digest& required : options.RequiredKeyHashes) {
    if (std::ranges::none_of(report.Proofs,
                             [&](const ProofReport& p) { return p.KeyHash == required; })) {
      return "没有密钥哈希为 " + crxcore::toHex(required) + " 的签名证明";
    }
  }
  return std::nullopt;
}

// Each proof's report, and the first proof whose key or signature is not in
// the form its kind needs.
std::optional<size_t> reportProofs(const Header& header, const Sha256Digest& digest,
                                   VerifyReport& report) {
  std::optional<size_t> badFormat;
  for (size_t i = 0; i < header.Proofs.size(); ++i) {
    const Proof& proof = header.Proofs[i];
    // Added before any check, so that report.Proofs and header.Proofs share indexes even when a
    // proof is malformed; judge relies on this to name the right one.
    ProofReport& r = report.Proofs.emplace_back();
    r.Kind = proof.Kind;
    r.KeyHash = proof.KeyHash;
    r.Developer = crxcore::isDeveloperKeyHash(proof.KeyHash, header.CrxID);
    const EvpPkeyPtr key = proofKey(proof);
    if (!key || !wellFormedSignature(proof, key.get())) {
      // Only the first malformed proof is remembered, but the loop goes on so that the report
      // covers the rest.
      if (!badFormat) badFormat = i;
      continue;
    }
    r.Verified = verifies(proof, key.get(), digest);
  }
  return badFormat;
}

// The verdict once the digest is known, in the order of VerifyPackage's
// contract; `archive` is the archive's failure, if it was checked.
VerifyReport judge(const Header& header, const Sha256Digest& digest, const VerifyOptions& options,
                   const std::optional<Failure>& archive) {
  VerifyReport report;
  if (header.CrxID.size() == kCrxIDSize) report.ExtensionID = crxcore::deriveID(header.CrxID);
  if (const std::optional<size_t> badFormat = reportProofs(header, digest, report)) {
    // reportProofs does not say which half was at fault, so the key is parsed once more to choose
    // the message.
    const bool keyIsBad = !proofKey(header.Proofs[*badFormat]);
    return failed(
        std::move(report),
        verifyFailure(VerifyBadFormat,
                      nth(*badFormat) + (keyIsBad ? "的公钥不合要求" : "的签名不是合法编码")));
  }
  if (auto missing = missingProof(header, report, options)) {
    return failed(std::move(report), verifyFailure(VerifyMissingProof, *missing));
  }
  // Reached only when all required proofs are present, so a package that lacks one and also has a
  // bad signature is reported as missing a proof.
  const auto unverified = std::ranges::find(report.Proofs, false, &ProofReport::Verified);
  if (unverified != report.Proofs.end()) {
    return failed(std::move(report),
                  verifyFailure(VerifyBadSignature, nth(unverified - report.Proofs.begin())));
  }
  // Comes last, so a broken archive decides the verdict only when every proof has verified.
  if (archive) return failed(std::move(report), verifyFailure(VerifyBadFormat, archive->message()));
  return report;
}

}  // namespace

// Returns false with badHeader_ set when the preamble is refused; length is written only on
// success.
bool PackageCheck::acceptHeaderLength(ByteView preamble, uint64_t size, uint32_t& length) {
  const Result<uint32_t> headerLength = crxcore::checkPreambleOf(preamble, size);
  if (!headerLength) {
    badHeader_ = verifyFailure(VerifyBadHeader, headerLength.error().message());
    return false;
  }
  // The limit itself is allowed: 8388608 bytes pass and 8388609 do not.
  if (*headerLength > kMaxHeaderBytes) {
    badHeader_ = verifyFailure(
        VerifyBadHeader, "头有 " + std::to_string(*headerLength) + " 字节，超过 8 MiB 的上限");
    return false;
  }
  length = *headerLength;
  return true;
}

// Leaves either header_ or badHeader_ set, which finish relies on. archiveAt is the archive's
// offset from the start of the package: 112 for a 12-byte preamble and a 100-byte header.
void PackageCheck::parseHeader(ByteView header, uint64_t archiveAt) {
  archiveAt_ = archiveAt;
  Result<Header> parsed = ParseHeader(header);
  if (!parsed) {
    badHeader_ = parsed.error();
    return;
  }
  header_ = std::move(*parsed);
}

Result<PackageCheck> PackageCheck::open(PackageSource& source) {
  PackageCheck check(&source, nullptr);
  // A package shorter than a preamble is read as far as it goes, leaving the refusal to the
  // preamble check instead of a read error.
  std::vector<uint8_t> preamble(
      static_cast<size_t>(std::min<uint64_t>(source.size(), kPreambleSize)));
  if (auto read = source.read(0, preamble); !read) return read.error();
  uint32_t headerLength = 0;
  // Returned as a normal check: a bad header is a finding about the package, not a failure to read
  // it.
  if (!check.acceptHeaderLength(preamble, source.size(), headerLength)) return check;
  check.headerBytes_.resize(headerLength);
  if (auto read = source.read(kPreambleSize, check.headerBytes_); !read) return read.error();
  check.parseHeader(check.headerBytes_, kPreambleSize + uint64_t{headerLength});
  return check;
}

// The preamble is judged as for a file of the stream's size: how much of
// it there is counts only as far as the header and one byte beyond.
Result<PackageCheck> PackageCheck::open(PackageStream& stream) {
  PackageCheck check(nullptr, &stream);
  Result<StreamHead> head = readStreamHead(stream, kMaxHeaderBytes);
  if (!head) return head.error();
  // Unlike in the source form, these bytes start with the preamble and may run past the header
  // into the archive; hashArchive picks up that surplus.
  check.headerBytes_ = std::move(head->bytes);
  const ByteView bytes(check.headerBytes_);
  uint32_t headerLength = 0;
  if (!check.acceptHeaderLength(bytes.first(std::min(bytes.size(), kPreambleSize)), head->sizeSeen,
                                headerLength)) {
    return check;
  }
  check.parseHeader(bytes.subspan(kPreambleSize, headerLength),
                    kPreambleSize + uint64_t{headerLength});
  return check;
}

Result<PackageCheck> PackageCheck::open(PackageFile& file) {
  if (file.source) return open(*file.source);
  return open(*file.stream);
}

Result<PackageCheck::Outcome> PackageCheck::finish(const VerifyOptions& options,
                                                   EntryVisitor* visitor) {
  Outcome outcome;
  // An open that got this far without a header has set badHeader_, so it can be dereferenced.
  if (!header_) {
    outcome.report = failed(VerifyReport(), *badHeader_);
    return outcome;
  }
  crxcore::Sha256 hash = crxcore::signingInputHash(header_->SignedHeaderData);
  if (stream_ != nullptr && options.CheckArchive) {
    // The archive's end is read first: the stream must be kept.
    Result<std::unique_ptr<PackageSource>> copy =
        copyToTemporary(*stream_, headerBytes_, kMaxStreamCopyBytes, temporaryFolder());
    if (!copy) return copy.error();
    copy_ = std::move(*copy);
    // source_ only borrows the copy; copy_ owns it and must live as long as source_ is used.
    source_ = copy_.get();
  }
  std::optional<Failure> archive;
  if (options.CheckArchive) {
    // The scan also feeds the archive into the hash, so judge gets its digest without a second
    // pass.
    Result<ScanOutcome> scanned =
        scanArchive(*source_, archiveAt_, source_->size(), hash,
                    {.threads = options.Threads, .visitor = visitor, .progress = options.Progress});
    if (!scanned) return scanned.error();
    // Copied, because the next line moves the original into the outcome.
    archive = scanned->broken;
    outcome.archiveFailure = std::move(scanned->broken);
    outcome.consumerFailure = std::move(scanned->consumerFailure);
    outcome.archiveChecked = true;
  } else if (auto hashed = hashArchive(hash, options.Progress); !hashed) {
    return hashed.error();
  }
  outcome.report = judge(*header_, hash.finish(), options, archive);
  return outcome;
}

Result<void> PackageCheck::hashArchive(crxcore::Sha256& hash,
                                       const std::function<void(uint64_t, uint64_t)>& progress) {
  if (stream_ != nullptr) {
    // Archive bytes that were read along with the header are hashed before the rest of the stream.
    return hashRest(*stream_, ByteView(headerBytes_).subspan(static_cast<size_t>(archiveAt_)),
                    archiveAt_, hash, progress);
  }
  return ByteStream(*source_, archiveAt_, source_->size(), hash, {}, progress).finish();
}

namespace {

// An unreadable package gives an error; a readable but bad one gives a report with its verdict.
Result<VerifyReport> verifyIn(Result<PackageCheck> check, const VerifyOptions& options) {
  if (!check) return check.error();
  Result<PackageCheck::Outcome> outcome = check->finish(options);
  if (!outcome) return outcome.error();
  return std::move(outcome->report);
}

}  // namespace

VerifyReport VerifyPackage(ByteView package, const VerifyOptions& options) {
  const std::unique_ptr<PackageSource> source = memorySource(package);
  // Reading memory cannot fail.
  return *verifyIn(PackageCheck::open(*source), options);
}

Result<VerifyReport> VerifyPackageFile(const std::string& path, const VerifyOptions& options) {
  // The check keeps a pointer into this file, so it must stay alive until verifyIn returns.
  Result<PackageFile> file = openPackageFile(path);
  if (!file) return file.error();
  return verifyIn(PackageCheck::open(*file), options);
}

}  // namespace crxverify
