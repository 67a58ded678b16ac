// VerifyPackage on arbitrary package bytes, with and without the archive
// check. Its report must hang together whatever the outcome: an error exactly
// when the outcome is not VerifyOK, answering the kind test for it and
// beginning with the kind's text; one proof report per proof ParseHeader
// finds, each marked as the developer's exactly when its key hash begins
// with the crx_id; an extension ID of 32 letters a to p or none; and an OK
// package has a developer proof and every proof verified. The archive check
// can only add a bad-format outcome to a package that is otherwise OK.

#include <string>

#include "crxverify/crxverify.h"
#include "fuzz/fuzz_support.h"

namespace {

using crxverify::Verification;
using fuzz::check;

void checkReport(fuzz::ByteView package, const Verification& v) {
  const crxverify::VerifyResult outcome = v.report.Outcome;
  check(v.error.has_value() == (outcome != crxverify::VerifyOK), "an error exactly when not ok");
  if (v.error) {
    check(v.error->Is(outcome), "the error is of the outcome's kind");
    check(v.error->message().starts_with(std::string(outcome.Error()) + ": "),
          "the message begins with the kind's text");
  }
  const std::string& id = v.report.ExtensionID;
  check(id.empty() ||
            (id.size() == 32 && id.find_first_not_of("abcdefghijklmnop") == std::string::npos),
        "the extension ID is 32 letters a to p, or none");
  if (package.size() < 12) return;
  const uint32_t length =
      package[8] | package[9] << 8 | package[10] << 16 | static_cast<uint32_t>(package[11]) << 24;
  if (outcome == crxverify::VerifyBadHeader) return;
  const auto header = crxverify::ParseHeader(package.subspan(12, length));
  check(header.has_value(), "a header past the first check reads");
  check(v.report.Proofs.size() == header->Proofs.size(), "one report per proof");
  for (size_t i = 0; i < header->Proofs.size(); ++i) {
    const crxverify::ProofReport& r = v.report.Proofs[i];
    const crxverify::Proof& p = header->Proofs[i];
    check(r.Kind == p.Kind && r.KeyHash == p.KeyHash, "the report follows the proof");
    const bool developer =
        header->CrxID.size() == 16 &&
        std::equal(header->CrxID.begin(), header->CrxID.end(), p.KeyHash.begin());
    check(r.Developer == developer, "the developer's proof is the one whose key gives the crx_id");
    if (outcome == crxverify::VerifyOK) check(r.Verified, "an ok package has every proof verified");
  }
  if (outcome == crxverify::VerifyOK) {
    check(std::ranges::any_of(v.report.Proofs, &crxverify::ProofReport::Developer),
          "an ok package has the developer's proof");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::ByteView package(data, size);
  crxverify::VerifyOptions options;
  const Verification plain = crxverify::VerifyPackage(package, options);
  checkReport(package, plain);
  options.checkArchive = true;
  const Verification archived = crxverify::VerifyPackage(package, options);
  checkReport(package, archived);
  check(archived.report.Outcome == plain.report.Outcome ||
            (plain.report.Outcome == crxverify::VerifyOK &&
             archived.report.Outcome == crxverify::VerifyBadFormat),
        "the archive check only turns an ok package into a bad format");
  return 0;
}
