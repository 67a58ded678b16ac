// ParseHeader on arbitrary header messages. Its result is held against the
// wire walk of the same bytes: it fails exactly when the walk fails, with the
// walk's text behind "crx 头非法: " and the bad-header kind; otherwise its
// proofs are exactly the readable field-2 and field-3 values in that order,
// with KeyHash the SHA-256 of PublicKey, and its signed data is the first
// field-10000 value that walks cleanly. Every view lies inside the input.

#include <string>

#include "crxverify/crxverify.h"
#include "crxverify/wire.h"
#include "fuzz/fuzz_support.h"

namespace {

using crxverify::ByteView;
using crxverify::FieldMap;
using crxverify::Header;
using crxverify::Proof;
using crxverify::walkProto;
using crxverify::WalkResult;
using fuzz::check;

const std::vector<ByteView>* valuesOf(const FieldMap& fields, int64_t number) {
  const auto it = fields.find(number);
  return it == fields.end() ? nullptr : &it->second;
}

// The proofs a header must yield: for field 2 and then field 3, each value
// that walks cleanly and holds a public key (1) and a signature (2).
std::vector<Proof> expectedProofs(const FieldMap& fields) {
  std::vector<Proof> proofs;
  for (const int64_t kind : {2, 3}) {
    const auto* values = valuesOf(fields, kind);
    for (size_t k = 0; values != nullptr && k < values->size(); ++k) {
      const WalkResult inner = walkProto((*values)[k]);
      const auto* keys = valuesOf(inner.fields, 1);
      const auto* signatures = valuesOf(inner.fields, 2);
      if (!inner.status || keys == nullptr || signatures == nullptr) continue;
      proofs.push_back(Proof{kind, keys->front(), signatures->front(), {}});
    }
  }
  return proofs;
}

void checkProofs(ByteView header, const FieldMap& fields, const Header& parsed) {
  const std::vector<Proof> expected = expectedProofs(fields);
  check(parsed.Proofs.size() == expected.size(), "one proof per readable proof value");
  for (size_t k = 0; k < expected.size(); ++k) {
    const Proof& proof = parsed.Proofs[k];
    check(proof.Kind == expected[k].Kind, "proofs of field 2 first, then field 3");
    check(fuzz::inside(header, proof.PublicKey) && fuzz::inside(header, proof.Signature),
          "proof views lie inside the header");
    check(fuzz::sameView(proof.PublicKey, expected[k].PublicKey), "the first public key");
    check(fuzz::sameView(proof.Signature, expected[k].Signature), "the first signature");
    check(fuzz::equalBytes(proof.KeyHash, fuzz::sha256(proof.PublicKey)),
          "KeyHash is SHA-256 of PublicKey");
  }
}

void checkSignedData(ByteView header, const FieldMap& fields, const Header& parsed) {
  // An empty view may point anywhere, or nowhere when nothing was taken.
  check(parsed.SignedHeaderData.empty() || fuzz::inside(header, parsed.SignedHeaderData),
        "signed data lies inside the header");
  check(parsed.CrxID.empty() || fuzz::inside(parsed.SignedHeaderData, parsed.CrxID),
        "the crx_id lies inside the signed data");
  const auto* values = valuesOf(fields, 10000);
  for (size_t k = 0; values != nullptr && k < values->size(); ++k) {
    const WalkResult inner = walkProto((*values)[k]);
    if (!inner.status) continue;
    check(fuzz::sameView(parsed.SignedHeaderData, (*values)[k]),
          "the first field-10000 value that walks cleanly");
    const auto* ids = valuesOf(inner.fields, 1);
    check(ids == nullptr ? parsed.CrxID.empty() : fuzz::sameView(parsed.CrxID, ids->front()),
          "the first crx_id of the signed data");
    return;
  }
  check(parsed.SignedHeaderData.empty() && parsed.CrxID.empty(), "no readable signed data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView header(data, size);
  const WalkResult walk = walkProto(header);
  const auto parsed = crxverify::ParseHeader(header);
  if (!walk.status) {
    check(!parsed, "a header whose walk fails is refused");
    check(parsed.error().Is(crxverify::VerifyBadHeader), "the refusal is a bad header");
    check(parsed.error().message() == "crx 头非法: " + walk.status.error().message(),
          "the refusal carries the walk's text");
    return 0;
  }
  check(parsed.has_value(), "a header that walks cleanly is read");
  checkProofs(header, walk.fields, *parsed);
  checkSignedData(header, walk.fields, *parsed);
  return 0;
}
