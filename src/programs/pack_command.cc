/*
 * Runs the pack command: the options become a PackRequest, packPlugin carries it out, and the
 * PackedPlugin it returns is reported. Options that can't be used end the command before any
 * packing starts. On success a JSON summary goes to standard output, while the messages for people
 * and the warnings go to standard error. Warnings alone do not fail the command unless the result
 * comes back withheld, in which case they are followed by a failure and no summary is written.
 */
#include <string>
#include <vector>

#include "crxcore/hex.h"
#include "json/value.h"
#include "json/writer.h"
#include "pack/exclude.h"
#include "pack/manifest.h"
#include "pack/pack.h"
#include "pack/update_manifest.h"
#include "programs/commands.h"
#include "programs/progress.h"

namespace plugseal::programs {

using json::JsonValue;
using json::writeJson;
using pack::codebaseProblem;
using pack::ExcludeRules;
using pack::loadExcludeRules;
using pack::PackedPlugin;
using pack::packPlugin;
using pack::PackRequest;
using pack::PackWarning;

namespace {

// The options, or how the command ends when they are not usable.
struct PackOptions {
  // When this is set, request is only a default value and must not be packed; runPack looks here
  // first.
  std::optional<CommandExit> exit;
  PackRequest request;
};

PackOptions readPackOptions(const FlagSet& options) {
  const std::string& dir = options.text("dir");
  const std::string& key = options.text("key");
  const std::string& out = options.text("out");
  const std::string& updateXml = options.text("update-xml");
  const std::string& codebase = options.text("codebase");
  const std::string& setVersion = options.text("set-version");
  if (dir.empty() || key.empty() || out.empty()) {
    return {CommandExit::usageError("缺少 -dir、-key 或 -out 参数"), {}};
  }
  // -update-xml and -codebase are accepted only together. Each of the two checks names the option
  // that is absent, so -codebase alone is answered with a request for -update-xml.
  if (!updateXml.empty() && codebase.empty()) {
    return {CommandExit::usageError("缺少 -codebase 参数"), {}};
  }
  if (updateXml.empty() && !codebase.empty()) {
    return {CommandExit::usageError("缺少 -update-xml 参数"), {}};
  }
  // An empty codebase is valid here, since past the two checks above it means that no update
  // manifest was asked for; it therefore skips codebaseProblem.
  if (const auto problem = codebase.empty() ? std::nullopt : codebaseProblem(codebase)) {
    return {CommandExit::usageError("-codebase " + *problem + ": " + codebase), {}};
  }
  if (auto refused = refuseBadSetVersion(setVersion)) return {std::move(refused), {}};
  if (auto refused = refuseLongExclude(options.list("exclude"))) return {std::move(refused), {}};
  Result<ExcludeRules> exclusions =
      loadExcludeRules(options.list("exclude-from"), options.list("exclude"));
  if (!exclusions) return {CommandExit::failed(exclusions.error()), {}};
  // The values are matched to PackRequest's members by position. Many of them are strings, so two
  // in the wrong order would still compile and send a path to the wrong place. The progress member
  // is not given here; packShowingProgress sets it.
  return {
      std::nullopt,
      {dir, key, out, options.text("publisher-pem"), options.text("zip-out"), updateXml, codebase,
       std::move(*exclusions), setVersion, options.text("previous"), options.isSet("strict")}};
}

std::string summaryLine(const PackRequest& request, const PackedPlugin& packed) {
  JsonValue summary = JsonValue::object();
  summary.set("crxPath", JsonValue::string(request.out));
  summary.set("extensionId", JsonValue::string(packed.extensionID));
  summary.set("manifestKey", JsonValue::string(packed.keyText));
  summary.set("publicKeyDerHex", JsonValue::string(crxcore::toHex(packed.publicKeyDer)));
  // This member is present in every summary, false included, whereas the paths below appear only
  // when their file was asked for.
  summary.set("publisherApplied", JsonValue::boolean(!request.publisherPem.empty()));
  if (!request.zipOut.empty()) summary.set("zipPath", JsonValue::string(request.zipOut));
  if (!request.updateXml.empty()) {
    summary.set("updateXmlPath", JsonValue::string(request.updateXml));
  }
  // Taken from the result and not from the request, so it appears only when packing reports an
  // earlier version.
  if (packed.previousVersion) {
    summary.set("previousVersion", JsonValue::string(*packed.previousVersion));
  }
  return writeJson(summary) + "\n";
}

// The text after "⚠️  PATH".
std::string warningText(const PackWarning& warning) {
  using Kind = PackWarning::Kind;
  const std::string member = "\"" + warning.member + "\"";
  switch (warning.kind) {
    case Kind::kPrivateKeyInFile:
      return " 含有 PEM 私钥，已照常打包；请确认没有把私钥放进插件目录。";
    case Kind::kManifestNotObject:
      return " 不是 JSON 对象，公钥没有写入其 \"key\" 成员；已按原样打包。";
    case Kind::kManifestNotJson:
      return " 不能按 JSON 读取（" + warning.detail +
             "），公钥没有写入其 \"key\" 成员；已按原样打包。";
    case Kind::kVersionControlFolder:
      return " 是版本控制目录，已照常打包；不该发布的话请用 -exclude " + warning.detail +
             "/ 排除。";
    case Kind::kHiddenFolder:
      return " 是以 . 开头的目录，打包了其中 " + std::to_string(warning.count) +
             " 个文件；不该发布的话请用 -exclude " + warning.detail + "/ 排除。";
    case Kind::kUnmatchedPattern:
      return (warning.path.empty() ? "-exclude "
                                   : " 第 " + std::to_string(warning.line) + " 行的 ") +
             warning.detail + " 没有匹配到任何文件或目录，什么也没有排除。";
    case Kind::kNoName:
      return " 里没有字符串 \"name\"，浏览器不会接受这个插件。";
    case Kind::kNoVersion:
      return " 里没有 \"version\"，浏览器不会接受这个插件。";
    case Kind::kBadVersion:
      return " 的 \"version\" 是 " + warning.detail +
             "，不是浏览器接受的版本号（一到四个以 . 分隔的 0 到 65535 的整数，不带前导零）。";
    case Kind::kNoManifestVersion:
      return " 里没有 \"manifest_version\"（应为 2 或 3），浏览器不会接受这个插件。";
    case Kind::kBadManifestVersion:
      return " 的 \"manifest_version\" 是 " + warning.detail + "，应为 2 或 3。";
    case Kind::kMissingFile:
      return " 的 " + member + " 指向 " + warning.detail + "，包里没有这个文件。";
    case Kind::kMessageWithoutLocale:
      return " 的 " + member + " 用了 " + warning.detail +
             "，但没有 \"default_locale\"，它不会被替换。";
    case Kind::kVersionNotHigher:
      // Here path stands for the earlier package: previous is its version and detail the one of
      // this run.
      return " 的版本是 " + warning.previous + "，这次的 " + warning.detail +
             " 不高于它，商店不会接受，浏览器也不会更新。";
    case Kind::kManifestVersionChanged:
      return " 的 \"manifest_version\" 是 " + warning.previous + "，这次变成了 " + warning.detail +
             "。";
    case Kind::kNewPermissions:
      return " 没有而这次新增的权限: " + warning.detail +
             "；用户要先同意，浏览器才会启用这次更新。";
  }
  // Reached only by a kind without a case above; the warning then shows its path alone.
  return {};
}

// The warning's line, without its line feed.
std::string warningLine(const PackWarning& warning) {
  return "⚠️  " + warning.path + warningText(warning);
}

// Packs, with a progress line on standard error while a long run goes on
// where that is a terminal. The line is gone when this returns.
Result<PackedPlugin> packShowingProgress(PackRequest request) {
  // Null where no progress line can be shown; request.progress then keeps the value it came with.
  // The request is taken by value, so the pointer into this local object is set on a copy that
  // ends with this call.
  const std::unique_ptr<TerminalProgress> progress = TerminalProgress::onStderr("打包中");
  if (progress) request.progress = &progress->bytes();
  Result<PackedPlugin> packed = packPlugin(request);
  // Erases the line before the caller prints, on failure as well as on success.
  if (progress) progress->stop();
  return packed;
}

}  // namespace

// Arguments after the options are not looked at.
CommandExit runPack(const FlagSet& options, Args) {
  const PackOptions parsed = readPackOptions(options);
  if (parsed.exit) return *parsed.exit;
  const PackRequest& request = parsed.request;

  const Result<PackedPlugin> packed = packShowingProgress(request);
  if (!packed) return CommandExit::failed(packed.error());
  // A withheld result is not an error from packPlugin, so it needs its own check. The warnings
  // come first, then their count: two warnings give "有 2 条警告".
  if (packed->withheld) {
    for (const PackWarning& warning : packed->warnings) writeStderrLine(warningLine(warning));
    return CommandExit::failed(Failure("有 " + std::to_string(packed->warnings.size()) +
                                       " 条警告，按 -strict 没有写出任何文件"));
  }

  writeStdout(summaryLine(request, *packed));
  writeStderrLine("✓ 打包完成: " + request.out);
  writeStderrLine("  扩展 ID: " + packed->extensionID);
  if (!request.publisherPem.empty()) writeStderrLine("  ✓ 已追加平台 publisher proof");
  if (!request.zipOut.empty()) {
    writeStderrLine("  ✓ 已写出上传商店用的 zip（manifest.json 不含 \"key\"）: " + request.zipOut);
  }
  if (!request.updateXml.empty()) writeStderrLine("  ✓ 已写出更新清单: " + request.updateXml);
  for (const PackWarning& warning : packed->warnings) writeStderrLine(warningLine(warning));
  return CommandExit::done();
}

}  // namespace plugseal::programs
