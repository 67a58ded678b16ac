#include <string>
#include <string_view>

#include "crxverify/crx_fields.h"
#include "crxverify/crxverify.h"
#include "crxverify/header.h"
#include "crxverify/openssl_util.h"
#include "crxverify/package.h"
#include "crxverify/pem.h"
#include "crxverify/signing_input.h"

namespace crxverify {
namespace {

void appendLe32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void appendVarint(Bytes& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// One length-delimited Protocol Buffers field.
Bytes pbField(uint64_t field, ByteView payload) {
  Bytes out;
  out.reserve(payload.size() + 12);
  appendVarint(out, field * 8 + 2);
  appendVarint(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

Result<NewSignerResult> NewSigner(ByteView pem) {
  const std::string_view text(reinterpret_cast<const char*>(pem.data()), pem.size());
  auto body = firstPemBlock(text);
  if (!body) return fail("publisher key 不是合法 PEM");
  const ClearOnExit clearBody(*body);
  auto key = EcKey::decode(*body);
  if (!key) {
    const KeyDecodeError& e = key.error();
    switch (e.problem) {
      case KeyDecodeError::Problem::kNotEcdsa:
        return fail("publisher key 不是 ECDSA 私钥");
      case KeyDecodeError::Problem::kWrongCurve:
        return fail("publisher key 必须是 P-256，实际 " + e.curve);
      case KeyDecodeError::Problem::kUndecodable:
        break;
    }
    return fail("publisher key 解析失败: " + e.sec1Error + " / " + e.pkcs8Error);
  }
  auto pubDER = key->publicKeyDer();
  if (!pubDER) return fail("序列化公钥失败: " + pubDER.error().message());
  const Sha256Digest keyHash = sha256(*pubDER);
  return NewSignerResult{Signer(std::move(*key), std::move(*pubDER), keyHash), keyHash};
}

Result<Bytes> Signer::AppendPublisherProof(ByteView package) const {
  const auto [head, archive] = splitAtArchive(package);
  auto newHead = AppendPublisherProof(head, {&archive, 1});
  if (!newHead) return std::unexpected(newHead.error());
  Bytes result;
  result.reserve(newHead->size() + archive.size());
  result.insert(result.end(), newHead->begin(), newHead->end());
  result.insert(result.end(), archive.begin(), archive.end());
  return result;
}

Result<Bytes> Signer::AppendPublisherProof(ByteView head,
                                           std::span<const ByteView> archivePieces) const {
  uint64_t archiveSize = 0;
  for (ByteView piece : archivePieces) archiveSize += piece.size();
  const auto headerLength = checkPreamble(head, archiveSize);
  if (!headerLength) return std::unexpected(headerLength.error());
  const ByteView header = head.subspan(kPreambleSize);
  const WalkResult walk = walkProto(header);
  const auto parsed = headerFromWalk(walk);
  if (!parsed) return std::unexpected(parsed.error());
  // Readers stop where the walk stops: a proof behind unreadable bytes would
  // never be seen, and behind a cut-off length it would break the header.
  if (!walk.readToEnd) {
    return std::unexpected(Error("crx 头非法: 末尾有无法读取的字节", VerifyBadHeader));
  }
  if (parsed->SignedHeaderData.empty()) {
    return fail("缺少 signed_header_data，无法追加 publisher proof");
  }
  const auto signature =
      priv.signDigest(signingInputDigest(parsed->SignedHeaderData, archivePieces));
  if (!signature) return fail("平台签名失败: " + signature.error().message());

  Bytes proofBody = pbField(kPublicKeyField, pubDER);
  const Bytes signatureField = pbField(kSignatureField, *signature);
  proofBody.insert(proofBody.end(), signatureField.begin(), signatureField.end());
  const Bytes proof = pbField(kEcdsaProofField, proofBody);
  const uint64_t newHeaderLength = uint64_t{*headerLength} + proof.size();
  if (newHeaderLength > UINT32_MAX) return fail("crx 头过长，无法追加 publisher proof");

  Bytes newHead;
  newHead.reserve(kPreambleSize + newHeaderLength);
  newHead.insert(newHead.end(), head.begin(), head.begin() + 4);
  appendLe32(newHead, kCrxVersion);
  appendLe32(newHead, static_cast<uint32_t>(newHeaderLength));
  newHead.insert(newHead.end(), header.begin(), header.end());
  newHead.insert(newHead.end(), proof.begin(), proof.end());
  return newHead;
}

}  // namespace crxverify
