#include "pack/source_compare.h"

#include <algorithm>
#include <array>

#include "crxcore/openssl_util.h"
#include "crxcore/private_key.h"
#include "pack/manifest.h"
#include "platform/dir_entries.h"
#include "platform/file_io.h"

namespace plugseal::pack {

using platform::OpenedFile;
using platform::openForReading;
using platform::readFile;
using platform::readInto;
using platform::UniqueFd;

namespace {

using crxverify::EntryConsumer;

// Compares an entry's contents with bytes in memory: manifest.json as pack
// would write it.
class TextComparer : public EntryConsumer {
 public:
  TextComparer(SourceComparer& owner, std::string key, std::string expected)
      : owner_(owner), key_(std::move(key)), expected_(std::move(expected)) {}

  Result<void> take(ByteView contents) override {
    const std::string_view text = crxcore::asText(contents);
    const std::string_view expected(expected_);
    same_ = same_ && at_ <= expected.size() && expected.substr(at_).starts_with(text);
    at_ += text.size();
    return {};
  }
  Result<void> finish() override {
    if (!same_ || at_ != expected_.size()) owner_.noteDifferent(key_);
    return {};
  }

 private:
  SourceComparer& owner_;
  const std::string key_;
  const std::string expected_;
  size_t at_ = 0;
  bool same_ = true;
};

// Compares an entry's contents with its file, piece by piece. The file is
// opened, and its buffer made, only while the entry is compared: many
// consumers wait in line at once.
class FileComparer : public EntryConsumer {
 public:
  FileComparer(SourceComparer& owner, std::string key, std::string path, std::string dir)
      : owner_(owner), key_(std::move(key)), path_(std::move(path)), dir_(std::move(dir)) {}

  Result<void> take(ByteView contents) override {
    while (same_ && !contents.empty()) {
      const size_t step = std::min(contents.size(), kBufferBytes);
      const Result<size_t> read = readNext(step);
      if (!read) return read.error();
      same_ = *read == step && std::equal(contents.begin(), contents.begin() + step, buffer_.get());
      contents = contents.subspan(step);
    }
    return {};
  }

  Result<void> finish() override {
    if (same_) {
      const Result<size_t> more = readNext(1);  // the file must end with the contents
      if (!more) return more.error();
      same_ = *more == 0;
    }
    file_.reset();
    buffer_.reset();
    if (!same_) owner_.noteDifferent(key_);
    return {};
  }

 private:
  static constexpr size_t kBufferBytes = 64 << 10;

  Result<size_t> readNext(size_t n) {
    if (!file_) {
      Result<OpenedFile> opened = openForReading(path_);
      if (!opened) return opened.error().withContext("读目录 " + dir_);
      file_ = std::move(opened->fd);
      buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
    }
    const Result<size_t> read = readInto(file_->get(), {buffer_.get(), n}, 0, path_);
    if (!read) return read.error().withContext("读目录 " + dir_);
    return read;
  }

  SourceComparer& owner_;
  const std::string key_;
  const std::string path_;
  const std::string dir_;
  std::optional<UniqueFd> file_;
  std::unique_ptr<uint8_t[]> buffer_;
  bool same_ = true;
};

}  // namespace

std::string SourceComparison::message() const {
  std::optional<std::string> first;
  std::string text = "ok";
  const auto consider = [&](const std::vector<std::string>& paths, std::string_view before,
                            std::string_view after) {
    if (paths.empty() || (first && *first <= paths.front())) return;
    first = paths.front();
    text = "源码与包不符: " + std::string(before) + paths.front() + std::string(after);
  };
  consider(missing, "包中缺少 ", "");
  consider(extra, "包中多出 ", "");
  consider(different, "", " 的内容不同");
  return text;
}

Result<std::unique_ptr<SourceComparer>> SourceComparer::open(const std::string& dir,
                                                             const WalkOptions& walk,
                                                             SourceExpectation expected) {
  std::vector<File> files;
  const auto walked = walkDirFiles(dir, walk, [&](const SourceFile& file) -> Result<void> {
    files.push_back({file.key, file.path, file.size, false});
    return {};
  });
  if (!walked) return walked.error();
  std::ranges::sort(files, {}, &File::key);
  return std::make_unique<SourceComparer>(dir, std::move(files), std::move(expected));
}

std::unique_ptr<EntryConsumer> SourceComparer::consumerFor(const crxverify::EntryInfo& entry) {
  const auto file = std::ranges::lower_bound(files_, entry.name, {}, &File::key);
  if (file == files_.end() || file->key != entry.name) {
    extra_.emplace_back(entry.name);
    return nullptr;
  }
  file->inArchive = true;
  if (file->key == kManifestName && !expected_.keyText.empty()) {
    Result<Bytes> text = readFile(file->path);
    if (!text) {
      return std::make_unique<crxverify::FailingConsumer>(
          text.error().withContext("读目录 " + dir_));
    }
    const std::string_view manifest = crxcore::asText(*text);
    return std::make_unique<TextComparer>(
        *this, file->key,
        manifestWithKey(manifest, expected_.keyText, expected_.version)
            .value_or(std::string(manifest)));
  }
  if (file->size != entry.size) {
    noteDifferent(file->key);
    return nullptr;
  }
  return std::make_unique<FileComparer>(*this, file->key, file->path, dir_);
}

void SourceComparer::noteDifferent(std::string key) {
  const std::lock_guard lock(mutex_);
  different_.push_back(std::move(key));
}

bool SourceComparer::isProofKey(const File& file) const {
  if (file.size > crxcore::kMaxKeyFileBytes || expected_.proofKeyHashes.empty()) return false;
  Result<Bytes> text = readFile(file.path, crxcore::kMaxKeyFileBytes);
  if (!text) return false;
  const crxcore::ClearOnExit clearText(*text);
  const Result<crxcore::EcKey> key =
      crxcore::readPrivateKeyPem(*text, crxcore::KeyRole::kDeveloper);
  if (!key) return false;
  const Result<Bytes> publicKeyDer = key->publicKeyDer();
  return publicKeyDer &&
         std::ranges::find(expected_.proofKeyHashes, crxcore::sha256(*publicKeyDer)) !=
             expected_.proofKeyHashes.end();
}

SourceComparison SourceComparer::finish() {
  SourceComparison comparison;
  for (const File& file : files_) {
    if (!file.inArchive && !isProofKey(file)) comparison.missing.push_back(file.key);
  }
  comparison.extra = extra_;
  {
    const std::lock_guard lock(mutex_);
    comparison.different = different_;
  }
  for (auto* paths : {&comparison.extra, &comparison.different}) std::ranges::sort(*paths);
  return comparison;
}

}  // namespace plugseal::pack
