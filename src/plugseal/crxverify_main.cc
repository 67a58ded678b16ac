// crxverify: checks a CRX3 package from the shell.
//
//   crxverify [-publisher-key-hash HEX]... [-archive] PACKAGE.crx
//
// Prints one line of JSON on standard output: the extension ID, the result
// kind and its text, and every proof. Exit status 0 when the package
// verifies, 1 when it does not or cannot be read, 2 for a usage error.

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crxverify/crxverify.h"
#include "crxverify/openssl_util.h"
#include "plugseal/bytes.h"
#include "plugseal/commands.h"
#include "plugseal/file_io.h"
#include "plugseal/json.h"

namespace plugseal {
namespace {

// Owns a copy of the package path, so it does not depend on the argument views.
struct VerifyArgs {
  std::string package;
  crxverify::VerifyOptions options;
};

// Accepts digits in either case. Returns nullopt when the length is not two digits per digest byte
// or a character is not hexadecimal.
std::optional<crxverify::Sha256Digest> digestFromHex(std::string_view hex) {
  crxverify::Sha256Digest digest{};
  if (hex.size() != digest.size() * 2) return std::nullopt;
  for (size_t i = 0; i < hex.size(); ++i) {
    const char c = hex[i];
    const int v = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (v < 0) return std::nullopt;
    // Two digits share a byte, the high one first: "a5" turns the zeroed byte into 0x0A and then
    // 0xA5.
    digest[i / 2] = static_cast<uint8_t>(digest[i / 2] << 4 | v);
  }
  return digest;
}

// Bad input ends the process in here, so a returned value has one package path and hashes of the
// right length.
VerifyArgs parseVerifyArgs(Args args) {
  FlagSet flags("crxverify");
  // `hashes` and `archive` are references that the parse fills in, so they must be read after
  // parseFlagsOrExit.
  const std::vector<std::string>& hashes = flags.defineList(
      "publisher-key-hash", "必须存在的签名证明的密钥哈希（64 位十六进制，可重复）");
  const bool& archive = flags.defineBool("archive", "同时检查压缩包的每个条目");
  const Args rest = args.subspan(parseFlagsOrExit(flags, args));
  if (rest.empty()) exitUsageError("缺少要验证的 crx 文件");
  if (rest.size() > 1) exitUsageError("只能验证一个 crx 文件: " + std::string(rest[1]));

  VerifyArgs result{std::string(rest[0]), {}};
  result.options.checkArchive = archive;
  // Hashes are decoded after the package count is checked, so a malformed one is reported only
  // when exactly one package was named.
  for (const std::string& hex : hashes) {
    const auto digest = digestFromHex(hex);
    if (!digest) exitUsageError("-publisher-key-hash 必须是 64 位十六进制: " + hex);
    result.options.requiredKeyHashes.push_back(*digest);
  }
  return result;
}

JsonValue proofJson(const crxverify::ProofReport& proof) {
  JsonValue json = JsonValue::object();
  // JSON numbers are held as doubles, hence the cast; the kind is printed as its number, not a
  // name.
  json.set("kind", JsonValue::number(static_cast<double>(proof.Kind)));
  json.set("keyHash", JsonValue::string(toHex(proof.KeyHash)));
  json.set("developer", JsonValue::boolean(proof.Developer));
  json.set("verified", JsonValue::boolean(proof.Verified));
  return json;
}

// Serves failed verifications as well as good ones: `message` carries the error's text, or "ok"
// when there is no error.
std::string reportLine(const crxverify::Verification& v) {
  JsonValue proofs = JsonValue::array();
  for (const crxverify::ProofReport& proof : v.report.Proofs) proofs.append(proofJson(proof));
  JsonValue json = JsonValue::object();
  json.set("extensionId", JsonValue::string(v.report.ExtensionID));
  json.set("result", JsonValue::number(static_cast<double>(v.report.Outcome.value)));
  json.set("resultText", JsonValue::string(std::string(v.report.Outcome.Error())));
  json.set("message", JsonValue::string(v.error ? v.error->message() : "ok"));
  json.set("proofs", std::move(proofs));
  return writeJson(json) + "\n";
}

}  // namespace
}  // namespace plugseal

int main(int argc, char** argv) {
  using namespace plugseal;
  // With the signal ignored, a write past the file size limit returns an error instead of killing
  // the process.
  std::signal(SIGXFSZ, SIG_IGN);
  crxverify::initCryptoWithoutConfig();  // the program reads no configuration file
  const std::vector<std::string_view> all(argv, argv + argc);
  // The first element is the program name, which the option parser must not see.
  const VerifyArgs args = parseVerifyArgs(Args(all).subspan(1));
  const auto package = readFile(args.package);
  // A package that cannot be read gets no JSON line, just the message on standard error.
  if (!package) {
    writeStderr("crxverify: " + package.error().message() + "\n");
    return 1;
  }
  const crxverify::Verification verification = crxverify::VerifyPackage(*package, args.options);
  // The report is written before the error is looked at, so a package that fails to verify still
  // gets its JSON line.
  writeStdout(reportLine(verification));
  if (verification.error) {
    writeStderr("crxverify: " + verification.error->message() + "\n");
    return 1;
  }
  return 0;
}
