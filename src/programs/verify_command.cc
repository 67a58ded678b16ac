#include <string>
#include <vector>

#include "crxcore/hex.h"
#include "crxcore/private_key.h"
#include "crxverify/crxverify.h"
#include "pack/file_io.h"
#include "pack/json_value.h"
#include "pack/json_writer.h"
#include "programs/commands.h"
#include "programs/version.h"

namespace plugseal {
namespace {

// The options, or how the command ends when they are not usable.
struct VerifyArgs {
  std::optional<CommandExit> exit;
  std::string package;
  crxverify::VerifyOptions options;
};

// Adds the key hash of each file's key to the required ones; how the
// command ends when a file cannot be read or holds no usable key.
std::optional<CommandExit> requireKeysOf(const std::vector<std::string>& files,
                                         std::vector<crxverify::Sha256Digest>& required) {
  for (const std::string& file : files) {
    const Result<Bytes> text = readFile(file);
    if (!text) return CommandExit::failed(text.error());
    const Result<crxcore::Sha256Digest> hash = crxcore::keyHashOfPem(*text);
    if (!hash) {
      return CommandExit::usageError("-publisher-key 必须是公钥或 P-256 私钥的 PEM 文件: " + file +
                                     "\n");
    }
    required.push_back(*hash);
  }
  return std::nullopt;
}

VerifyArgs parseVerifyArgs(Args args) {
  FlagSet flags("crxverify");
  const std::vector<std::string>& hashes = flags.defineList(
      "publisher-key-hash", "必须存在的签名证明的密钥哈希（64 位十六进制，可重复）");
  const std::vector<std::string>& keyFiles =
      flags.defineList("publisher-key", "必须存在的签名证明的公钥或私钥 PEM 文件（可重复）");
  const bool& archive = flags.defineBool("archive", "同时检查压缩包的每个条目");
  const bool& version = flags.defineBool("version", "显示版本号");
  const ParsedFlags parsed = parseFlags(flags, args);
  if (parsed.exit) return {parsed.exit, {}, {}};
  if (version) {
    writeStdout("crxverify " + std::string(kVersion) + "\n");
    return {CommandExit::done(), {}, {}};
  }
  const Args rest = args.subspan(parsed.rest);
  if (rest.empty()) return {CommandExit::usageError("缺少要验证的 crx 文件\n"), {}, {}};
  if (rest.size() > 1) {
    return {
        CommandExit::usageError("只能验证一个 crx 文件: " + std::string(rest[1]) + "\n"), {}, {}};
  }

  VerifyArgs result{std::nullopt, std::string(rest[0]), {}};
  result.options.CheckArchive = archive;
  for (const std::string& hex : hashes) {
    const std::optional<Bytes> digest = crxcore::fromHex(hex);
    if (!digest || digest->size() != crxverify::Sha256Digest{}.size()) {
      return {CommandExit::usageError("-publisher-key-hash 必须是 64 位十六进制: " + hex + "\n"),
              {},
              {}};
    }
    std::copy(digest->begin(), digest->end(),
              result.options.RequiredKeyHashes.emplace_back().begin());
  }
  if (auto exit = requireKeysOf(keyFiles, result.options.RequiredKeyHashes)) return {exit, {}, {}};
  return result;
}

JsonValue proofJson(const crxverify::ProofReport& proof) {
  JsonValue json = JsonValue::object();
  json.set("kind", JsonValue::number(static_cast<double>(proof.Kind)));
  json.set("keyHash", JsonValue::string(crxcore::toHex(proof.KeyHash)));
  json.set("developer", JsonValue::boolean(proof.Developer));
  json.set("verified", JsonValue::boolean(proof.Verified));
  return json;
}

std::string reportLine(const crxverify::VerifyReport& report) {
  JsonValue proofs = JsonValue::array();
  for (const crxverify::ProofReport& proof : report.Proofs) proofs.append(proofJson(proof));
  JsonValue json = JsonValue::object();
  json.set("extensionId", JsonValue::string(report.ExtensionID));
  json.set("result", JsonValue::number(static_cast<double>(report.Verdict.value)));
  json.set("resultText", JsonValue::string(std::string(report.Verdict.Error())));
  json.set("message", JsonValue::string(report.Message));
  json.set("proofs", std::move(proofs));
  return writeJson(json) + "\n";
}

}  // namespace

CommandExit runVerify(Args args) {
  const VerifyArgs parsed = parseVerifyArgs(args);
  if (parsed.exit) return *parsed.exit;
  const Result<Bytes> package = readFile(parsed.package);
  if (!package) return CommandExit::failed(package.error());
  const crxverify::VerifyReport report = crxverify::VerifyPackage(*package, parsed.options);
  writeStdout(reportLine(report));
  if (!report.OK()) return CommandExit::failed(Failure(report.Message));
  return CommandExit::done();
}

}  // namespace plugseal
