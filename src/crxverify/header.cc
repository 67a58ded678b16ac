/*
 * Turns the protobuf fields of a CRX header into its proofs, signed data and CRX ID. ParseHeader
 * walks the bytes and headerFromWalk picks the fields out of the walk. Only a failed walk of the
 * header itself is an error; a proof or signed data value that cannot be read is passed over.
 */
#include "crxverify/header.h"

#include "crxcore/crx_format.h"
#include "crxcore/sha256.h"

namespace crxverify {
namespace {

using crxcore::kCrxIDField;
using crxcore::kEcdsaProofField;
using crxcore::kPublicKeyField;
using crxcore::kRsaProofField;
using crxcore::kSignatureField;
using crxcore::kSignedHeaderDataField;

// Null means that the field did not occur. Callers take front() of what is found, so a number in
// the map must have at least one value.
const std::vector<ByteView>* valuesOf(const FieldMap& fields, int64_t number) {
  const auto it = fields.find(number);
  return it == fields.end() ? nullptr : &it->second;
}

// A proof value with both a public key and a signature, or nullopt.
std::optional<Proof> readProof(int64_t kind, ByteView value) {
  const WalkResult walk = walkProto(value);
  if (!walk.status) return std::nullopt;
  const auto* keys = valuesOf(walk.fields, kPublicKeyField);
  const auto* signatures = valuesOf(walk.fields, kSignatureField);
  // Presence counts, not content: an empty key passes. Of repeated fields the first is taken,
  // where protobuf parsers usually keep the last.
  if (keys == nullptr || signatures == nullptr) return std::nullopt;
  return Proof{kind, keys->front(), signatures->front(), crxcore::sha256(keys->front())};
}

void takeSignedHeaderData(const std::vector<ByteView>& values, Header& header) {
  for (ByteView value : values) {
    const WalkResult walk = walkProto(value);
    // The first value that walks without error wins, even if it has no CRX ID; later ones are not
    // looked at.
    if (!walk.status) continue;
    header.SignedHeaderData = value;
    if (const auto* ids = valuesOf(walk.fields, kCrxIDField)) header.CrxID = ids->front();
    return;
  }
}

}  // namespace

std::string_view VerifyResult::Error() const {
  switch (value) {
    case 0:
      return "ok";
    case 1:
      return "crx 头非法";
    case 2:
      return "签名或公钥格式非法";
    case 3:
      return "缺少必需的签名证明";
    case 4:
      return "签名验证失败";
    default:
      return "未知验证错误";
  }
}

Result<Header> ParseHeader(ByteView header) { return headerFromWalk(walkProto(header)); }

Result<Header> headerFromWalk(const WalkResult& walk) {
  if (!walk.status) {
    // The kind's text around the walk's; the failure is of that kind.
    return Failure(walk.status.error().message(), VerifyBadHeader)
        .withContext(VerifyBadHeader.Error());
  }
  Header parsed;
  // Going kind by kind puts RSA proofs before ECDSA ones, however the header mixes them; within a
  // kind the header's order stays.
  for (const int64_t kind : {kRsaProofField, kEcdsaProofField}) {
    const auto* values = valuesOf(walk.fields, kind);
    if (values == nullptr) continue;
    for (ByteView value : *values) {
      if (auto proof = readProof(kind, value)) parsed.Proofs.push_back(*proof);
    }
  }
  if (const auto* values = valuesOf(walk.fields, kSignedHeaderDataField)) {
    takeSignedHeaderData(*values, parsed);
  }
  return parsed;
}

}  // namespace crxverify
