// parseECPriv and NewSigner on the same arbitrary PEM text.
//
// The two read the same key forms with messages of their own, so they must
// agree: both accept, or both refuse for the same reason (no PEM block, an
// undecodable body, another algorithm, the same other curve). A key both
// accept must give both the same public key, survive encoding and reading
// back, and sign digests that verify. The PEM codec must give back any body
// it found when that body is encoded again. An input without a BEGIN line is
// a key body (DER) to be read from a PEM block.

#include <string>

#include "crxcore/pem.h"
#include "crxverify/crxverify.h"
#include "fuzz/fuzz_support.h"
#include "pack/keys.h"

namespace {

using crxverify::ByteView;
using fuzz::check;

// Why a key was refused, in terms both readers share.
struct Refusal {
  std::string reason;
  std::string curve;  // for "curve": the curve named in the message
  bool operator==(const Refusal&) const = default;
};

constexpr std::string_view kCurvePrefix = "必须是 P-256，实际 ";

bool namesOtherNistCurve(std::string_view curve) {
  return curve == "P-224" || curve == "P-384" || curve == "P-521";
}

Refusal curveRefusal(std::string_view message) {
  const std::string_view curve = message.substr(kCurvePrefix.size());
  check(namesOtherNistCurve(curve), "a refused curve is one of the other NIST curves");
  return {"curve", std::string(curve)};
}

Refusal developerRefusal(std::string_view message) {
  if (message == "不是合法 PEM") return {"no PEM", {}};
  if (message == "私钥解析失败（既不是 EC PRIVATE KEY 也不是 PKCS#8）") return {"undecodable", {}};
  if (message == "不是 ECDSA 私钥") return {"not ECDSA", {}};
  check(message.starts_with(kCurvePrefix), "parseECPriv refuses with one of its four messages");
  return curveRefusal(message);
}

Refusal publisherRefusal(std::string_view message) {
  constexpr std::string_view kPrefix = "publisher key ";
  check(message.starts_with(kPrefix), "NewSigner refuses keys with its own prefix");
  message.remove_prefix(kPrefix.size());
  if (message == "不是合法 PEM") return {"no PEM", {}};
  if (message.starts_with("解析失败: ")) {
    const size_t slash = message.find(" / ");
    check(slash != std::string_view::npos && slash > message.find(": ") + 2 &&
              slash + 3 < message.size(),
          "an undecodable key carries both decoders' reasons");
    return {"undecodable", {}};
  }
  if (message == "不是 ECDSA 私钥") return {"not ECDSA", {}};
  check(message.starts_with(kCurvePrefix), "NewSigner refuses with one of its messages");
  return curveRefusal(message);
}

// A key both readers accepted.
void checkAccepted(const plugseal::pack::DeveloperKey& key, const crxverify::Signer& signer,
                   ByteView input) {
  const auto publicKeyDer = key.publicKeyDer();
  check(publicKeyDer.has_value() && publicKeyDer->size() == 91, "the P-256 public key DER");
  const fuzz::Bytes keyHash = fuzz::sha256(*publicKeyDer);
  check(fuzz::equalBytes(signer.KeyHash(), keyHash), "both readers find the same public key");
  const auto keyFile = plugseal::pack::encodeKeyFile(key);
  check(keyFile.has_value() && keyFile->size() == 227, "the key file keygen would write");
  const auto reread = plugseal::pack::parseECPriv(fuzz::viewOf(*keyFile));
  check(reread.has_value(), "a written key file reads back");
  const auto rereadDer = reread->publicKeyDer();
  check(rereadDer.has_value() && *rereadDer == *publicKeyDer, "to the same key");
  const fuzz::Bytes digest = fuzz::sha256(input);
  crxcore::Sha256Digest toSign{};
  std::copy(digest.begin(), digest.end(), toSign.begin());
  const auto signature = key.signDigest(toSign);
  check(signature.has_value() && fuzz::verifyEcdsa(*publicKeyDer, digest, *signature),
        "the key signs digests that verify");
}

void checkPemCodec(std::string_view text) {
  const auto body = crxcore::firstPemBlock(text);
  if (!body) return;
  const auto again = crxcore::firstPemBlock(crxcore::encodePem("FUZZ KEY", *body));
  check(again.has_value() && *again == *body, "an encoded body reads back");
}

// Mutated base64 seldom decodes to DER that gets far into the key decoders,
// so an input without a BEGIN line is taken as a key body and put into a PEM
// block: then the DER itself is fuzzed.
std::string pemTextOf(ByteView input) {
  const std::string_view text = fuzz::textOf(input);
  if (text.find("-----BEGIN ") != std::string_view::npos) return std::string(text);
  return crxcore::encodePem("PRIVATE KEY", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = pemTextOf(ByteView(data, size));
  const ByteView pem = fuzz::viewOf(text);
  const auto developer = plugseal::pack::parseECPriv(pem);
  const auto publisher = crxverify::NewSigner(pem);
  check(developer.has_value() == publisher.has_value(), "both readers accept the same keys");
  if (developer) {
    checkAccepted(*developer, *publisher, pem);
  } else {
    check(developerRefusal(developer.error().message()) ==
              publisherRefusal(publisher.error().message()),
          "both readers refuse for the same reason");
  }
  checkPemCodec(text);
  return 0;
}
