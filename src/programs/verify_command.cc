/*
 * Verifies one package named on the command line, writes a JSON report to standard output, and can
 * also compare the package with a source tree or unpack it. The arguments are settled first, into
 * a struct that holds either a finished exit or usable options. The comparison or the extraction
 * is set up before the check finishes, because it takes part as the visitor passed to that one run
 * over the package. The outcomes are then turned into the report, which is written even when the
 * package did not verify. The exit comes last and names the first failure in the order package,
 * source, extraction.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "crxcore/crx_format.h"
#include "crxcore/hex.h"
#include "crxcore/openssl_util.h"
#include "crxcore/pem.h"
#include "crxcore/private_key.h"
#include "crxverify/crxverify.h"
#include "crxverify/package_check.h"
#include "json/value.h"
#include "json/writer.h"
#include "pack/exclude.h"
#include "pack/extract.h"
#include "pack/source_compare.h"
#include "platform/file_io.h"
#include "programs/commands.h"
#include "programs/progress.h"
#include "programs/version.h"

namespace plugseal::programs {

using json::JsonValue;
using json::writeJson;
using pack::ExcludeRules;
using pack::Extraction;
using pack::loadExcludeRules;
using pack::SourceComparer;
using pack::SourceComparison;
using pack::SourceExpectation;
using pack::WalkOptions;
using platform::readFile;

namespace {

// The options, or how the command ends when they are not usable.
struct VerifyArgs {
  // When set, the other fields are empty and the caller must return this at once.
  std::optional<CommandExit> exit;
  std::string package;
  crxverify::VerifyOptions options;
  std::string sourceDir;   // -src; empty when not given
  WalkOptions sourceWalk;  // what -src leaves out
  std::string setVersion;  // the "version" the package was stamped with
  std::string extractDir;  // -extract; empty when not given
};

// Arguments that end the command with `exit`.
VerifyArgs ending(CommandExit exit) { return {std::move(exit), {}, {}, {}, {}, {}, {}}; }

// The most paths of each kind that the report lists; the totals are given.
constexpr size_t kMaxListedPaths = 50;

// Adds the key hash of each file's key to the required ones; how the
// command ends when a file cannot be read or holds no usable key.
std::optional<CommandExit> requireKeysOf(const std::vector<std::string>& files,
                                         std::vector<crxverify::Sha256Digest>& required) {
  for (const std::string& file : files) {
    Result<Bytes> text = readFile(file, crxcore::kMaxKeyFileBytes);
    if (!text) return CommandExit::failed(text.error());
    // Declared after `text`, so it is destroyed first and still has the bytes to work on, on the
    // error return below as well.
    const crxcore::ClearOnExit clearText(*text);  // it may hold a private key
    const Result<crxcore::Sha256Digest> hash = crxcore::keyHashOfPem(*text);
    if (!hash) {
      return CommandExit::usageError("-publisher-key 必须是公钥或 P-256 私钥的 PEM 文件: " + file);
    }
    // Hashes are added as the files are read, so a later failure leaves the earlier ones in
    // `required`; the caller then drops the whole list.
    required.push_back(*hash);
  }
  return std::nullopt;
}

// Turns flags and operands into VerifyArgs, stopping at the first problem. The version request is
// answered before the operands are looked at, so it works without a package. Checks on the
// arguments alone come before the exclude and key files are read.
VerifyArgs readVerifyArgs(const FlagSet& options, Args operands) {
  if (options.isSet("version")) {
    writeStdout("crxverify " + std::string(kVersion) + "\n");
    return ending(CommandExit::done());
  }
  const std::string& sourceDir = options.text("src");
  const std::string& setVersion = options.text("set-version");
  const std::string& extractDir = options.text("extract");
  if (operands.empty()) return ending(CommandExit::usageError("缺少要验证的 crx 文件"));
  if (operands.size() > 1) {
    return ending(CommandExit::usageError("只能验证一个 crx 文件: " + std::string(operands[1])));
  }
  // Both options want to be the visitor of the check, and it is given just one.
  if (!sourceDir.empty() && !extractDir.empty()) {
    return ending(CommandExit::usageError("-src 与 -extract 不能同时使用"));
  }

  if (auto refused = refuseBadSetVersion(setVersion)) return ending(*refused);
  if (auto refused = refuseLongExclude(options.list("exclude"))) return ending(*refused);
  VerifyArgs result{std::nullopt, std::string(operands[0]), {}, sourceDir, {}, setVersion,
                    extractDir};
  // The rules are loaded even without -src, so an exclude file that cannot be loaded ends the
  // command in that case too.
  Result<ExcludeRules> exclusions =
      loadExcludeRules(options.list("exclude-from"), options.list("exclude"));
  if (!exclusions) return ending(CommandExit::failed(exclusions.error()));
  result.sourceWalk.exclusions = std::move(*exclusions);
  // Comparing and unpacking both work on the archive's entries, so either one turns the archive
  // check on without -archive. sourceOutcome relies on this: it takes an unchecked archive to mean
  // an unreadable header.
  result.options.CheckArchive =
      options.isSet("archive") || !sourceDir.empty() || !extractDir.empty();
  for (const std::string& hex : options.list("publisher-key-hash")) {
    const std::optional<Bytes> digest = crxcore::fromHex(hex);
    // Two hex digits make a byte, so 64 digits give the 32 bytes of a SHA-256 digest. The size
    // must be tested before the copy below, which writes as many bytes as were decoded into a
    // digest of fixed size.
    if (!digest || digest->size() != crxverify::Sha256Digest{}.size()) {
      return ending(CommandExit::usageError("-publisher-key-hash 必须是 64 位十六进制: " + hex));
    }
    std::copy(digest->begin(), digest->end(),
              result.options.RequiredKeyHashes.emplace_back().begin());
  }
  // Hashes taken from key files join those given as hex in the same list.
  if (auto exit = requireKeysOf(options.list("publisher-key"), result.options.RequiredKeyHashes)) {
    return ending(*exit);
  }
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

// Lists the first paths in the order given. With 120 missing files the report shows 50 of them,
// and sourceJson puts 120 in "missingTotal".
JsonValue pathsJson(const std::vector<std::string>& paths) {
  JsonValue list = JsonValue::array();
  for (size_t i = 0; i < paths.size() && i < kMaxListedPaths; ++i) {
    list.append(JsonValue::string(paths[i]));
  }
  return list;
}

// How the package compares with the tree of -src: the comparison, or why
// none could be made.
struct SourceOutcome {
  SourceComparison comparison;
  // When set, `comparison` was never filled in, so the report's lists and totals say nothing about
  // the tree and the message carries the reason.
  std::optional<std::string> notCompared;

  // The reason is tested first, so a comparison that never took place cannot count as a match.
  bool matched() const { return !notCompared && comparison.matched(); }
  std::string message() const {
    return notCompared ? "无法与源码比较: " + *notCompared : comparison.message();
  }
};

JsonValue sourceJson(const SourceOutcome& source) {
  JsonValue json = JsonValue::object();
  json.set("matched", JsonValue::boolean(source.matched()));
  json.set("message", JsonValue::string(source.message()));
  const SourceComparison& comparison = source.comparison;
  // Each name yields two keys, such as "extra" for the capped list and "extraTotal" for the full
  // count. The pairs point into `source`, so no list is copied.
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

// What the tree of a package should hold of its keys: the developer's key
// text, which pack writes into manifest.json ("" when the package has no
// developer proof), and the hashes of every proof's key.
SourceExpectation expectationOf(const crxverify::Header* header) {
  SourceExpectation expected;
  // Without a header there are no proofs to learn from, and the expectation stays empty.
  if (header == nullptr) return expected;
  for (const crxverify::Proof& proof : header->Proofs) {
    expected.proofKeyHashes.push_back(proof.KeyHash);
    // A developer key is one whose hash fits the package's ID. The first such proof supplies the
    // text and later ones do not replace it, while the hash of each proof is recorded either way.
    if (expected.keyText.empty() && crxcore::isDeveloperKeyHash(proof.KeyHash, header->CrxID)) {
      expected.keyText = crxcore::encodeBase64(proof.PublicKey);
    }
  }
  return expected;
}

// What became of -extract: everything unpacked, or why nothing was.
struct ExtractOutcome {
  bool extracted = false;
  std::string message;
};

JsonValue extractJson(const ExtractOutcome& extract) {
  JsonValue json = JsonValue::object();
  json.set("extracted", JsonValue::boolean(extract.extracted));
  json.set("message", JsonValue::string(extract.message));
  return json;
}

// "result" is the verdict on the package alone, while "ok" also covers the source and the
// extraction: a package that verifies but differs from its tree has a good result and a false
// "ok". The "source" and "extract" keys are present only when those outcomes exist.
std::string reportLine(const crxverify::VerifyReport& report,
                       const std::optional<SourceOutcome>& source,
                       const std::optional<ExtractOutcome>& extract, bool ok) {
  JsonValue proofs = JsonValue::array();
  for (const crxverify::ProofReport& proof : report.Proofs) proofs.append(proofJson(proof));
  JsonValue json = JsonValue::object();
  json.set("extensionId", JsonValue::string(report.ExtensionID));
  json.set("result", JsonValue::number(static_cast<double>(report.Verdict.value)));
  json.set("resultText", JsonValue::string(std::string(report.Verdict.Error())));
  json.set("message", JsonValue::string(report.Message));
  json.set("ok", JsonValue::boolean(ok));
  json.set("proofs", std::move(proofs));
  if (source) json.set("source", sourceJson(*source));
  if (extract) json.set("extract", extractJson(*extract));
  return writeJson(json) + "\n";
}

// The comparison with the tree, once the archive was scanned with `comparer`
// (null when the tree could not be walked: `walkFailure` says why).
SourceOutcome sourceOutcome(SourceComparer* comparer, const std::optional<Failure>& walkFailure,
                            const crxverify::PackageCheck::Outcome& outcome) {
  SourceOutcome source;
  // This test must stay first: a walk failure is the case in which `comparer` is null, and the
  // last branch dereferences it. finish() is reached only after a scan without failure, so entries
  // left unread by a broken scan are not reported as differences.
  if (walkFailure) {
    source.notCompared = walkFailure->message();
  } else if (!outcome.archiveChecked) {
    source.notCompared = "包头无法读取";
  } else if (outcome.archiveFailure) {
    source.notCompared = outcome.archiveFailure->message();
  } else if (outcome.consumerFailure) {
    source.notCompared = outcome.consumerFailure->message();
  } else {
    source.comparison = comparer->finish();
  }
  return source;
}

// Verifies, with a progress line on standard error while a long run goes on
// at a terminal.
Result<crxverify::PackageCheck::Outcome> finishShowingProgress(crxverify::PackageCheck& check,
                                                               crxverify::VerifyOptions options,
                                                               crxverify::EntryVisitor* visitor) {
  const std::unique_ptr<TerminalProgress> progress = TerminalProgress::onStderr("验证中");
  if (progress) {
    // The check reports running totals, but the counter takes increments, so `told` keeps the
    // highest total passed on. Reports of 10, 30, 20 and 50 add 10, 20, nothing and 20, which
    // makes 50. The lambda holds a reference into `progress`, which therefore has to outlive
    // finish().
    options.Progress = [&bytes = progress->bytes(), told = uint64_t{0}](uint64_t done,
                                                                        uint64_t total) mutable {
      bytes.setTotal(total);
      if (done > told) bytes.addDone(done - told);
      told = std::max(told, done);
    };
  }
  auto outcome = check.finish(options, visitor);
  // Stopped before returning, so the progress line has ended when the caller writes the report.
  if (progress) progress->stop();
  return outcome;
}

// Moves what was unpacked into place once the package verified, else
// leaves nothing of it.
ExtractOutcome finishExtraction(Extraction& extraction,
                                const crxverify::PackageCheck::Outcome& outcome) {
  if (!outcome.report.OK()) return {false, "包未通过验证，没有解压"};
  if (outcome.consumerFailure) return {false, outcome.consumerFailure->message()};
  // The commit comes last, after the verdict and the visitor's own failure were ruled out, and it
  // can still fail itself.
  if (auto committed = extraction.commit(); !committed) return {false, committed.error().message()};
  return {true, "ok"};
}

}  // namespace

CommandExit runVerify(const FlagSet& options, Args operands) {
  const VerifyArgs parsed = readVerifyArgs(options, operands);
  if (parsed.exit) return *parsed.exit;
  Result<crxverify::PackageFile> source = crxverify::openPackageFile(parsed.package);
  if (!source) return CommandExit::failed(source.error());
  // Prepared before the package is checked, so a target directory that cannot be used ends the
  // command before the long work starts.
  std::unique_ptr<Extraction> extraction;
  if (!parsed.extractDir.empty()) {
    Result<std::unique_ptr<Extraction>> prepared = Extraction::prepare(parsed.extractDir);
    if (!prepared) return CommandExit::failed(prepared.error());
    extraction = std::move(*prepared);
  }
  Result<crxverify::PackageCheck> check = crxverify::PackageCheck::open(*source);
  if (!check) return CommandExit::failed(check.error());

  std::unique_ptr<SourceComparer> comparer;
  std::optional<Failure> walkFailure;
  if (!parsed.sourceDir.empty()) {
    // What the tree should hold depends on the proofs in the header, so the comparer can only be
    // opened after the check.
    SourceExpectation expected = expectationOf(check->header());
    expected.version = parsed.setVersion;
    auto opened = SourceComparer::open(parsed.sourceDir, parsed.sourceWalk, std::move(expected));
    if (opened) comparer = std::move(*opened);
    // A tree that cannot be walked does not end the command: the package is still verified and
    // reported, and the failure shows up under "source".
    if (!opened) walkFailure = opened.error();
  }
  // Null when neither option was given or the tree could not be walked. The cast gives both arms
  // of the conditional a common type, since the two classes are otherwise unrelated pointers.
  crxverify::EntryVisitor* visitor =
      comparer ? static_cast<crxverify::EntryVisitor*>(comparer.get()) : extraction.get();
  const auto outcome = finishShowingProgress(*check, parsed.options, visitor);
  // A failure here means the check itself could not be carried out, so no report is written. A
  // package that fails verification arrives as an outcome instead.
  if (!outcome) return CommandExit::failed(outcome.error());
  const crxverify::VerifyReport& report = outcome->report;

  std::optional<SourceOutcome> sourceResult;
  if (!parsed.sourceDir.empty())
    sourceResult = sourceOutcome(comparer.get(), walkFailure, *outcome);
  std::optional<ExtractOutcome> extractResult;
  if (extraction) extractResult = finishExtraction(*extraction, *outcome);
  // An option that was not used leaves its result empty and counts as fine.
  const bool sourceOk = !sourceResult || sourceResult->matched();
  const bool extractOk = !extractResult || extractResult->extracted;
  writeStdout(
      reportLine(report, sourceResult, extractResult, report.OK() && sourceOk && extractOk));
  // The package's own failure outranks the other two, which may merely follow from it, as when
  // nothing is unpacked.
  if (!report.OK()) return CommandExit::failed(Failure(report.Message));
  if (!sourceOk) return CommandExit::failed(Failure(sourceResult->message()));
  if (!extractOk) return CommandExit::failed(Failure(extractResult->message));
  return CommandExit::done();
}

}  // namespace plugseal::programs
