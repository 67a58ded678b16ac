/*
 * Finds how an archive differs from a source tree while the archive is scanned. open lists the
 * tree into a sorted index; consumerFor looks each entry up in it, marks the file as seen and may
 * hand back a comparer; finish turns marks and reports into three lists. Comparers may run on
 * workers and report through different_, which a mutex guards. extra_ and the marks have no lock,
 * so calls to consumerFor and finish must not overlap. Comparers hold references into their
 * SourceComparer, which has to outlive them.
 */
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
    // same_ and the bound come first, since substr throws past the end. With 10 bytes expected and
    // pieces of 6 and 6, the second fails: the 4 bytes left cannot start with 6.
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
// opened, and its path and buffer made, only while the entry is compared:
// many consumers wait in line at once.
class FileComparer : public EntryConsumer {
 public:
  FileComparer(SourceComparer& owner, const SourceComparer::File& file, const std::string& dir)
      : owner_(owner), file_(file), dir_(dir) {}

  Result<void> take(ByteView contents) override {
    while (same_ && !contents.empty()) {
      const size_t step = std::min(contents.size(), kBufferBytes);
      const Result<size_t> read = readNext(step);
      if (!read) return read.error();
      // A short count means the file ended early. It is tested before the bytes, as the buffer
      // beyond it holds old or uninitialized data.
      same_ = *read == step && std::equal(contents.begin(), contents.begin() + step, buffer_.get());
      contents = contents.subspan(step);
    }
    return {};
  }

  Result<void> finish() override {
    // For an entry without contents this is the first read, and the one that opens the file. Sizes
    // were compared as listed by the walk, so a file that has grown since is caught here.
    if (same_) {
      const Result<size_t> more = readNext(1);  // the file must end with the contents
      if (!more) return more.error();
      same_ = *more == 0;
    }
    opened_.reset();
    buffer_.reset();
    if (!same_) owner_.noteDifferent(std::string(owner_.keyOf(file_)));
    return {};
  }

 private:
  static constexpr size_t kBufferBytes = 64 << 10;

  // The open file, with the path it was opened by for messages.
  struct Opened {
    UniqueFd fd;
    std::string path;
  };

  // Reads up to `n` bytes from where the last call stopped, opening the file on the first call.
  // `n` must not exceed kBufferBytes, the size of the buffer.
  Result<size_t> readNext(size_t n) {
    if (!opened_) {
      std::string path = owner_.pathOf(file_);
      Result<OpenedFile> opened = openForReading(path);
      if (!opened) return opened.error().withContext("读目录 " + dir_);
      opened_.emplace(Opened{std::move(opened->fd), std::move(path)});
      buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
    }
    const Result<size_t> read = readInto(opened_->fd.get(), {buffer_.get(), n}, 0, opened_->path);
    if (!read) return read.error().withContext("读目录 " + dir_);
    return read;
  }

  SourceComparer& owner_;
  const SourceComparer::File& file_;
  const std::string& dir_;
  std::optional<Opened> opened_;
  std::unique_ptr<uint8_t[]> buffer_;
  bool same_ = true;
};

}  // namespace

std::string SourceComparison::message() const {
  std::optional<std::string> first;
  std::string text = "ok";
  const auto consider = [&](const std::vector<std::string>& paths, std::string_view before,
                            std::string_view after) {
    // Each list is sorted, so its front is its smallest path, and a later list takes over only
    // with a strictly smaller one: missing "b.js", extra "c.js" and different "a.js" report
    // "a.js".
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
  std::string prefix;
  std::string keys;
  std::vector<File> files;
  const auto walked = walkDirFiles(dir, walk, [&](const SourceFile& file) -> Result<void> {
    // Every path is the same root joined with the file's key.
    if (files.empty()) prefix = file.path.substr(0, file.path.size() - file.key.size());
    // The offset is taken before the key is appended: "a.js" and then "lib/b.js" give the spans
    // (0, 4) and (4, 8).
    files.push_back({keys.size(), static_cast<uint32_t>(file.key.size()), false, file.size});
    keys += file.key;
    return {};
  });
  if (!walked) return walked.error();
  const auto keyOf = [&](const File& file) {
    return std::string_view(keys).substr(file.keyAt, file.keySize);
  };
  // Only the records move, so their spans into `keys` stay valid; lower_bound in consumerFor needs
  // this order.
  std::ranges::sort(files, {}, keyOf);
  return std::make_unique<SourceComparer>(dir, std::move(prefix), std::move(keys), std::move(files),
                                          std::move(expected));
}

std::unique_ptr<EntryConsumer> SourceComparer::consumerFor(const crxverify::EntryInfo& entry) {
  const auto file = std::ranges::lower_bound(files_, std::string_view(entry.name), {},
                                             [this](const File& f) { return keyOf(f); });
  if (file == files_.end() || keyOf(*file) != entry.name) {
    extra_.emplace_back(entry.name);
    return nullptr;
  }
  // Set before any of the outcomes below, so a file that differs or cannot be read is not listed
  // as missing too.
  file->inArchive = true;
  // This branch comes before the size test because writing the key in can change the length.
  // Without a key text, manifest.json is compared like any other file.
  if (keyOf(*file) == kManifestName && !expected_.keyText.empty()) {
    Result<Bytes> text = readFile(pathOf(*file));
    if (!text) {
      // The return type has no room for an error, so the failure travels in a consumer.
      return std::make_unique<crxverify::FailingConsumer>(
          text.error().withContext("读目录 " + dir_));
    }
    const std::string_view manifest = crxcore::asText(*text);
    std::optional<std::string> packed =
        manifestWithKey(manifest, expected_.keyText, expected_.version);
    if (!packed) packed.emplace(manifest);  // not before: it may be as big as the manifest
    return std::make_unique<TextComparer>(*this, std::string(kManifestName), std::move(*packed));
  }
  if (file->size != entry.size) {
    noteDifferent(std::string(keyOf(*file)));
    return nullptr;
  }
  return std::make_unique<FileComparer>(*this, *file, dir_);
}

void SourceComparer::noteDifferent(std::string key) {
  const std::lock_guard lock(mutex_);
  different_.push_back(std::move(key));
}

// Derives the public key from the file and looks for its hash among the proofs'. Whatever fails on
// the way, from reading to parsing, answers false, so the file stays counted as missing.
bool SourceComparer::isProofKey(const File& file) const {
  if (file.size > crxcore::kMaxKeyFileBytes || expected_.proofKeyHashes.empty()) return false;
  Result<Bytes> text = readFile(pathOf(file), crxcore::kMaxKeyFileBytes);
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
    // The mark is tested first, so only files absent from the archive are tried as keys. files_ is
    // sorted, which leaves `missing` in order.
    if (!file.inArchive && !isProofKey(file)) comparison.missing.emplace_back(keyOf(file));
  }
  comparison.extra = extra_;
  {
    const std::lock_guard lock(mutex_);
    comparison.different = different_;
  }
  // extra_ follows the order of the consumerFor calls and different_ the order of the reports,
  // while message() relies on sorted lists.
  for (auto* paths : {&comparison.extra, &comparison.different}) std::ranges::sort(*paths);
  return comparison;
}

}  // namespace plugseal::pack
