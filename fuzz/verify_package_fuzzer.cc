// VerifyPackage on arbitrary package bytes, with and without the archive
// check. Its report must hang together whatever the verdict: the message
// "ok" exactly when the verdict is VerifyOK, and otherwise beginning with
// the verdict's text; one proof report per proof ParseHeader
// finds, each marked as the developer's exactly when its key hash begins
// with the crx_id; an extension ID of 32 letters a to p or none; and an OK
// package has a developer proof and every proof verified. The archive check
// can only add a bad-format outcome to a package that is otherwise OK.

#include <string>

#include "crxverify/crxverify.h"
#include "fuzz/fuzz_support.h"

namespace {

using crxverify::VerifyReport;
using fuzz::check;

void checkReport(fuzz::ByteView package, const VerifyReport& v) {
  const crxverify::VerifyResult outcome = v.Verdict;
  check(v.OK() == (outcome == crxverify::VerifyOK), "OK() says whether the verdict is ok");
  check((v.Message == "ok") == v.OK(), "the message is ok exactly when the verdict is");
  if (!v.OK()) {
    check(v.Message.starts_with(std::string(outcome.Error()) + ": "),
          "the message begins with the verdict's text");
  }
  const std::string& id = v.ExtensionID;
  check(id.empty() ||
            (id.size() == 32 && id.find_first_not_of("abcdefghijklmnop") == std::string::npos),
        "the extension ID is 32 letters a to p, or none");
  if (package.size() < 12) return;
  const uint32_t length =
      package[8] | package[9] << 8 | package[10] << 16 | static_cast<uint32_t>(package[11]) << 24;
  if (outcome == crxverify::VerifyBadHeader) return;
  const auto header = crxverify::ParseHeader(package.subspan(12, length));
  check(header.has_value(), "a header past the first check reads");
  check(v.Proofs.size() == header->Proofs.size(), "one report per proof");
  for (size_t i = 0; i < header->Proofs.size(); ++i) {
    const crxverify::ProofReport& r = v.Proofs[i];
    const crxverify::Proof& p = header->Proofs[i];
    check(r.Kind == p.Kind && r.KeyHash == p.KeyHash, "the report follows the proof");
    const bool developer =
        header->CrxID.size() == 16 &&
        std::equal(header->CrxID.begin(), header->CrxID.end(), p.KeyHash.begin());
    check(r.Developer == developer, "the developer's proof is the one whose key gives the crx_id");
    if (outcome == crxverify::VerifyOK) check(r.Verified, "an ok package has every proof verified");
  }
  if (outcome == crxverify::VerifyOK) {
    check(std::ranges::any_of(v.Proofs, &crxverify::ProofReport::Developer),
          "an ok package has the developer's proof");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::ByteView package(data, size);
  crxverify::VerifyOptions options;
  const VerifyReport plain = crxverify::VerifyPackage(package, options);
  checkReport(package, plain);
  options.CheckArchive = true;
  const VerifyReport archived = crxverify::VerifyPackage(package, options);
  checkReport(package, archived);
  check(archived.Verdict == plain.Verdict || (plain.Verdict == crxverify::VerifyOK &&
                                              archived.Verdict == crxverify::VerifyBadFormat),
        "the archive check only turns an ok package into a bad format");
  return 0;
}
