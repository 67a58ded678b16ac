#include "pack/extract.h"

#include <cerrno>
#include <mutex>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/path_parts.h"

namespace plugseal::pack {

using platform::fileError;
using platform::Folder;
using platform::OtherWriters;
using platform::UniqueFd;
using platform::writeFully;

// The folders of the staging tree, reached from its top one element at a
// time and kept open a few at a time: entries come grouped by folder, and
// a file is made in its folder on whichever thread writes it.
class StagingFolders {
 public:
  explicit StagingFolders(Folder top) : top_(std::move(top)) {}

  const Folder& top() const { return top_; }

  // The folder at `path` ("" for the top, else elements joined by "/"),
  // made on the way where `make`; null, with errno set and `failedAt` the
  // path of the element that failed, when it cannot be.
  std::shared_ptr<const Folder> folder(std::string_view path, bool make, std::string& failedAt);

  // Closes every folder but the top, before the tree is moved or removed.
  void closeAll() {
    const std::lock_guard lock(mutex_);
    recent_.clear();
  }

 private:
  // How many folders stay open besides those in use: enough for the
  // folders of a few entries in flight at once.
  static constexpr size_t kKeptOpen = 8;

  void keep(std::string path, std::shared_ptr<const Folder> folder);

  Folder top_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::shared_ptr<const Folder>>> recent_;  // newest last
};

std::shared_ptr<const Folder> StagingFolders::folder(std::string_view path, bool make,
                                                     std::string& failedAt) {
  const std::lock_guard lock(mutex_);
  // The deepest folder on the way that is open already, or the top.
  std::shared_ptr<const Folder> at(std::shared_ptr<const Folder>(), &top_);
  size_t done = 0;
  for (const auto& [open, folder] : recent_) {
    const bool onTheWay = path == open || (path.starts_with(open) && path[open.size()] == '/');
    if (onTheWay && open.size() >= done) {
      at = folder;
      done = open.size();
    }
  }
  while (done < path.size()) {
    const size_t begin = done == 0 ? 0 : done + 1;
    const size_t end = std::min(path.find('/', begin), path.size());
    const std::string_view name = path.substr(begin, end - begin);
    std::optional<Folder> next = make ? at->make(name) : std::nullopt;
    if (!next && (!make || errno == EEXIST)) next = at->enter(name);
    if (!next) {
      failedAt = std::string(path.substr(0, end));
      return nullptr;
    }
    at = std::make_shared<const Folder>(std::move(*next));
    done = end;
    keep(std::string(path.substr(0, end)), at);
  }
  return at;
}

void StagingFolders::keep(std::string path, std::shared_ptr<const Folder> folder) {
  if (recent_.size() == kKeptOpen) recent_.erase(recent_.begin());
  recent_.emplace_back(std::move(path), std::move(folder));
}

namespace {

// Writes an entry's contents into its new file, which is made (0644 less
// the umask, never over anything) only when the entry is written: many
// consumers wait in line at once, and each open file would count.
class FileWriter : public crxverify::EntryConsumer {
 public:
  FileWriter(StagingFolders& folders, std::string name, std::string shownPath)
      : folders_(folders), name_(std::move(name)), shownPath_(std::move(shownPath)) {}

  Result<void> take(ByteView contents) override {
    if (auto opened = open(); !opened) return opened;
    return writeFully(fd_.get(), contents, shownPath_);
  }
  Result<void> finish() override {
    if (auto opened = open(); !opened) return opened;
    return platform::closeWritten(std::move(fd_), shownPath_);
  }

 private:
  Result<void> open() {
    if (fd_.get() >= 0) return {};
    const platform::PathParts parts = platform::splitPath(name_, platform::PathStyle::kPosix);
    const std::string folderPath = parts.folder == "." ? std::string() : parts.folder;
    std::string failedAt;
    const std::shared_ptr<const Folder> folder = folders_.folder(folderPath, false, failedAt);
    if (folder) fd_ = folder->createFile(parts.name);
    if (fd_.get() < 0) return fileError("open", shownPath_);
    return {};
  }

  StagingFolders& folders_;
  const std::string name_;       // the entry's, in the staging folder
  const std::string shownPath_;  // in the target folder, for messages
  UniqueFd fd_;
};

// "-extract DIR WHAT".
Failure refusal(const std::string& dir, std::string_view what) {
  return Failure("-extract " + dir + " " + std::string(what));
}

// The folder `dir`, made in its parent when missing; why not otherwise.
struct OpenedTarget {
  Folder folder;
  std::optional<Folder> madeIn;
  std::string name;
};
Result<OpenedTarget> openOrMakeTarget(const std::string& dir) {
  if (std::optional<Folder> folder = Folder::open(dir)) {
    return OpenedTarget{std::move(*folder), std::nullopt, {}};
  }
  if (errno == ELOOP) return refusal(dir, "是符号链接，拒绝解压");
  if (errno == ENOTDIR) return refusal(dir, "不是目录");
  if (errno != ENOENT) return fileError("open", dir);
  // A path that ends in separators names the folder before them.
  std::string trimmed = dir;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
    trimmed.pop_back();
  const platform::PathParts parts = platform::splitPath(trimmed);
  std::optional<Folder> parent = Folder::open(parts.folder);
  if (!parent) return fileError("mkdir", dir);
  if (parent->otherWriters() == OtherWriters::kAny)
    return refusal(dir, "所在的目录可被其他用户写入，拒绝解压");
  std::optional<Folder> made = parent->make(parts.name);
  if (!made) return fileError("mkdir", dir);
  return OpenedTarget{std::move(*made), std::move(parent), parts.name};
}

// Refuses a folder whose names, or whose parent's, others may change.
Result<void> checkWriters(const std::string& dir, const Folder& target) {
  if (target.otherWriters() != OtherWriters::kNone) {
    return refusal(dir, "可被其他用户写入，拒绝解压");
  }
  if (target.parentWriters() == OtherWriters::kAny) {
    return refusal(dir, "所在的目录可被其他用户写入，拒绝解压");
  }
  return {};
}

}  // namespace

Extraction::Extraction(std::string dir, Folder target, std::optional<MadeIn> madeIn)
    : dir_(std::move(dir)), target_(std::move(target)), madeIn_(std::move(madeIn)) {}

Result<std::unique_ptr<Extraction>> Extraction::prepare(const std::string& dir) {
  Result<OpenedTarget> opened = openOrMakeTarget(dir);
  if (!opened) return opened.error();
  std::optional<MadeIn> madeIn;
  if (opened->madeIn) madeIn = MadeIn{std::move(*opened->madeIn), std::move(opened->name)};
  // Made from here on, so that a failure below removes what was made.
  auto extraction = std::make_unique<Extraction>(dir, std::move(opened->folder), std::move(madeIn));
  if (auto safe = checkWriters(dir, extraction->target_); !safe) return safe.error();
  if (!extraction->madeIn_) {
    const std::optional<std::vector<std::string>> names = extraction->target_.names();
    if (!names) return fileError("read", dir);
    if (!names->empty()) return refusal(dir, "不是空目录，拒绝解压");
  }
  if (auto staged = extraction->makeStaging(); !staged) return staged.error();
  return extraction;
}

// The hidden folder, 0700, under a fresh name.
Result<void> Extraction::makeStaging() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".crxverify-" + std::to_string(random());
    if (std::optional<Folder> folder = target_.make(name, /*ownerOnly=*/true)) {
      stagingName_ = std::move(name);
      staging_ = std::make_unique<StagingFolders>(std::move(*folder));
      return {};
    }
    if (errno != EEXIST) break;
  }
  return fileError("mkdir", dir_ + "/.crxverify-*");
}

Extraction::~Extraction() {
  if (staging_ && !committed_) {
    staging_.reset();  // every handle in the tree closed first
    platform::removeTree(target_, stagingName_);
  }
  if (madeIn_ && !committed_) madeIn_->parent.removeFolder(madeIn_->name);
}

std::unique_ptr<crxverify::EntryConsumer> Extraction::consumerFor(
    const crxverify::EntryInfo& entry) {
  const std::string name(entry.name);
  const size_t lastSlash = name.rfind('/');
  if (lastSlash != std::string::npos) {
    std::string failedAt;
    if (!staging_->folder(std::string_view(name).substr(0, lastSlash), true, failedAt)) {
      return std::make_unique<crxverify::FailingConsumer>(
          fileError("mkdir", dir_ + "/" + failedAt));
    }
  }
  if (name.ends_with('/')) return nullptr;  // a folder entry: made above
  return std::make_unique<FileWriter>(*staging_, name, dir_ + "/" + name);
}

Result<void> Extraction::commit() {
  staging_->closeAll();
  const Folder& staging = staging_->top();
  const std::optional<std::vector<std::string>> names = staging.names();
  if (!names) return fileError("read", dir_ + "/" + stagingName_);
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    if (staging.moveTo(name, target_, name)) continue;
    const Failure failure = fileError("rename", dir_ + "/" + name);
    // Back where they were, so that the staging folder goes with all of it.
    for (size_t j = 0; j < i; ++j) target_.moveTo((*names)[j], staging, (*names)[j]);
    return failure;
  }
  committed_ = true;
  staging_.reset();
  target_.removeFolder(stagingName_);
  return {};
}

}  // namespace plugseal::pack
