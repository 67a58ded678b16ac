#include <string>
#include <vector>

#include "crxcore/crx_format.h"
#include "crxcore/hex.h"
#include "crxcore/pem.h"
#include "crxcore/private_key.h"
#include "crxverify/crxverify.h"
#include "pack/exclude.h"
#include "pack/file_io.h"
#include "pack/json_value.h"
#include "pack/json_writer.h"
#include "pack/source_compare.h"
#include "programs/commands.h"
#include "programs/version.h"

namespace plugseal {
namespace {

// The options, or how the command ends when they are not usable.
struct VerifyArgs {
  std::optional<CommandExit> exit;
  std::string package;
  crxverify::VerifyOptions options;
  std::string sourceDir;   // -src; empty when not given
  WalkOptions sourceWalk;  // what -src leaves out
};

// Arguments that end the command with `exit`.
VerifyArgs ending(CommandExit exit) { return {std::move(exit), {}, {}, {}, {}}; }

// The most paths of each kind that the report lists; the totals are given.
constexpr size_t kMaxListedPaths = 50;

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
  const std::string& sourceDir =
      flags.define("src",
                   "源码目录：核对包里的文件是否正是 pack 从该目录收集的文件（跳过规则同 pack；"
                   "pack 时 -key、-publisher-pem 给出的密钥文件若在该目录中，这里会算作包中缺少）");
  const std::vector<std::string>& excludes = flags.defineList(
      "exclude", "-src 不核对的文件或目录，写法同 .gitignore，与 pack 时一致（可重复）");
  const std::vector<std::string>& excludeFiles =
      flags.defineList("exclude-from", "-src 从文件读排除规则，一行一条，与 pack 时一致（可重复）");
  const ParsedFlags parsed = parseFlags(flags, args);
  if (parsed.exit) return ending(*parsed.exit);
  if (version) {
    writeStdout("crxverify " + std::string(kVersion) + "\n");
    return ending(CommandExit::done());
  }
  const Args rest = args.subspan(parsed.rest);
  if (rest.empty()) return ending(CommandExit::usageError("缺少要验证的 crx 文件\n"));
  if (rest.size() > 1) {
    return ending(CommandExit::usageError("只能验证一个 crx 文件: " + std::string(rest[1]) + "\n"));
  }

  VerifyArgs result{std::nullopt, std::string(rest[0]), {}, sourceDir, {}};
  Result<ExcludeRules> exclusions = loadExcludeRules(excludeFiles, excludes);
  if (!exclusions) return ending(CommandExit::failed(exclusions.error()));
  result.sourceWalk.exclusions = std::move(*exclusions);
  result.options.CheckArchive = archive;
  for (const std::string& hex : hashes) {
    const std::optional<Bytes> digest = crxcore::fromHex(hex);
    if (!digest || digest->size() != crxverify::Sha256Digest{}.size()) {
      return ending(
          CommandExit::usageError("-publisher-key-hash 必须是 64 位十六进制: " + hex + "\n"));
    }
    std::copy(digest->begin(), digest->end(),
              result.options.RequiredKeyHashes.emplace_back().begin());
  }
  if (auto exit = requireKeysOf(keyFiles, result.options.RequiredKeyHashes)) return ending(*exit);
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

JsonValue pathsJson(const std::vector<std::string>& paths) {
  JsonValue list = JsonValue::array();
  for (size_t i = 0; i < paths.size() && i < kMaxListedPaths; ++i) {
    list.append(JsonValue::string(paths[i]));
  }
  return list;
}

JsonValue sourceJson(const SourceComparison& comparison) {
  JsonValue json = JsonValue::object();
  json.set("matched", JsonValue::boolean(comparison.matched()));
  json.set("message", JsonValue::string(comparison.message()));
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"missing", &comparison.missing},
      {"extra", &comparison.extra},
      {"different", &comparison.different}};
  for (const auto& [name, paths] : lists) {
    json.set(name, pathsJson(*paths));
    json.set(std::string(name) + "Total", JsonValue::number(static_cast<double>(paths->size())));
  }
  return json;
}

// The key text pack writes into manifest.json for this package: its
// developer's public key in base64, or "" when it has no developer proof.
std::string developerKeyText(ByteView package) {
  const auto [head, archive] = crxcore::splitAtArchive(package);
  if (head.size() < crxcore::kPreambleSize) return {};
  const auto header = crxverify::ParseHeader(head.subspan(crxcore::kPreambleSize));
  if (!header || header->CrxID.size() != crxcore::kCrxIDSize) return {};
  for (const crxverify::Proof& proof : header->Proofs) {
    if (std::ranges::equal(header->CrxID, std::span(proof.KeyHash).first(crxcore::kCrxIDSize))) {
      return crxcore::encodeBase64(proof.PublicKey);
    }
  }
  return {};
}

std::string reportLine(const crxverify::VerifyReport& report,
                       const std::optional<SourceComparison>& source) {
  JsonValue proofs = JsonValue::array();
  for (const crxverify::ProofReport& proof : report.Proofs) proofs.append(proofJson(proof));
  JsonValue json = JsonValue::object();
  json.set("extensionId", JsonValue::string(report.ExtensionID));
  json.set("result", JsonValue::number(static_cast<double>(report.Verdict.value)));
  json.set("resultText", JsonValue::string(std::string(report.Verdict.Error())));
  json.set("message", JsonValue::string(report.Message));
  json.set("proofs", std::move(proofs));
  if (source) json.set("source", sourceJson(*source));
  return writeJson(json) + "\n";
}

}  // namespace

CommandExit runVerify(Args args) {
  const VerifyArgs parsed = parseVerifyArgs(args);
  if (parsed.exit) return *parsed.exit;
  const Result<Bytes> package = readFile(parsed.package);
  if (!package) return CommandExit::failed(package.error());
  const crxverify::VerifyReport report = crxverify::VerifyPackage(*package, parsed.options);
  std::optional<SourceComparison> source;
  if (!parsed.sourceDir.empty()) {
    const ByteView archive = crxcore::splitAtArchive(*package).archive;
    Result<SourceComparison> compared =
        compareWithSource(parsed.sourceDir, archive, developerKeyText(*package), parsed.sourceWalk);
    if (!compared) return CommandExit::failed(compared.error());
    source = std::move(*compared);
  }
  writeStdout(reportLine(report, source));
  if (!report.OK()) return CommandExit::failed(Failure(report.Message));
  if (source && !source->matched()) return CommandExit::failed(Failure(source->message()));
  return CommandExit::done();
}

}  // namespace plugseal
