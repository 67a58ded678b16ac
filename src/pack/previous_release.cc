#include "pack/previous_release.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "crxverify/archive_visitor.h"
#include "crxverify/package_check.h"
#include "json/reader.h"
#include "pack/manifest.h"

namespace plugseal::pack {

using crxverify::EntryConsumer;
using crxverify::EntryInfo;
using crxverify::PackageCheck;
using json::JsonDocument;
using json::JsonNode;

namespace {

// What the archive scan gave of the top-level manifest.json.
struct ManifestEntry {
  bool found = false;
  uint64_t size = 0;                // as the central directory records it
  std::optional<std::string> text;  // when it was within the bound and read whole
};

// Keeps manifest.json's contents, and only those; the archive scan checks
// every entry all the same.
class ManifestReader : public crxverify::EntryVisitor {
 public:
  std::unique_ptr<EntryConsumer> consumerFor(const EntryInfo& entry) override;

  // The contents, from the worker that read them.
  void keep(std::string text) {
    const std::lock_guard lock(mutex_);
    entry_.text = std::move(text);
  }

  // Once the scan is over.
  ManifestEntry done() && {
    const std::lock_guard lock(mutex_);
    return std::move(entry_);
  }

 private:
  std::mutex mutex_;
  ManifestEntry entry_;
};

// Gathers one entry's contents, which the central directory says are
// `size` bytes, no more than kMaxPreviousManifestBytes.
class TextKeeper : public EntryConsumer {
 public:
  TextKeeper(ManifestReader& owner, uint64_t size) : owner_(owner), size_(size) {
    text_.reserve(static_cast<size_t>(size));
  }

  Result<void> take(crxcore::ByteView contents) override {
    // The scan stops an entry at its recorded size; the bound holds all the
    // same.
    if (contents.size() > size_ - text_.size()) return Failure("manifest.json 超过记录的大小");
    text_.append(crxcore::asText(contents));
    return {};
  }

  Result<void> finish() override {
    owner_.keep(std::move(text_));
    return {};
  }

 private:
  ManifestReader& owner_;
  const uint64_t size_;
  std::string text_;
};

std::unique_ptr<EntryConsumer> ManifestReader::consumerFor(const EntryInfo& entry) {
  if (entry.name != kManifestName) return nullptr;
  {
    const std::lock_guard lock(mutex_);
    entry_.found = true;
    entry_.size = entry.size;
  }
  if (entry.size > kMaxPreviousManifestBytes) return nullptr;
  return std::make_unique<TextKeeper>(*this, entry.size);
}

// The package verified, with what it held of manifest.json.
struct VerifiedPackage {
  std::string extensionID;
  ManifestEntry manifest;
};

Result<VerifiedPackage> verifyPackage(const std::string& path) {
  Result<crxverify::PackageFile> file = crxverify::openPackageFile(path);
  if (!file) return file.error().withContext("读上一版");
  Result<PackageCheck> check = PackageCheck::open(*file);
  if (!check) return check.error().withContext("读上一版");
  crxverify::VerifyOptions options;
  options.CheckArchive = true;
  ManifestReader reader;
  const Result<PackageCheck::Outcome> outcome = check->finish(options, &reader);
  if (!outcome) return outcome.error().withContext("读上一版");
  if (!outcome->report.OK()) {
    return Failure("-previous " + path + " 未通过验证: " + outcome->report.Message);
  }
  if (outcome->consumerFailure) return outcome->consumerFailure->withContext("-previous " + path);
  return VerifiedPackage{outcome->report.ExtensionID, std::move(reader).done()};
}

// The release members of the manifest's text.
Result<ReleaseManifest> releaseOf(const std::string& path, const ManifestEntry& manifest) {
  const std::string named = "-previous " + path + " 的 manifest.json";
  if (!manifest.found) return Failure("-previous " + path + " 里没有 manifest.json");
  if (!manifest.text) {
    return Failure(named + " 有 " + std::to_string(manifest.size) + " 字节，超过 " +
                   std::to_string(kMaxPreviousManifestBytes >> 20) + " MiB 的上限");
  }
  const Result<JsonDocument> document = json::readJson(*manifest.text);
  if (!document) return Failure(named + " 不能按 JSON 读取（" + document.error().message() + "）");
  const JsonNode root = document->root();
  if (root.kind() != JsonNode::Kind::kObject) return Failure(named + " 不是 JSON 对象");
  ReleaseManifest release = releaseManifestOf(root);
  if (!release.version || !isExtensionVersion(*release.version)) {
    return Failure(named + " 里没有浏览器接受的 \"version\"");
  }
  return release;
}

}  // namespace

Result<PreviousRelease> readPreviousRelease(const std::string& path) {
  Result<VerifiedPackage> verified = verifyPackage(path);
  if (!verified) return verified.error();
  Result<ReleaseManifest> release = releaseOf(path, verified->manifest);
  if (!release) return release.error();
  return PreviousRelease{std::move(verified->extensionID), std::move(*release)};
}

}  // namespace plugseal::pack
