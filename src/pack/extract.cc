#include "pack/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>

#include <random>

#include "crxcore/windows_text.h"
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/dir_entries.h"
#include "platform/file_io.h"

namespace plugseal::pack {

using platform::EntryInfo;
using platform::fileError;
using platform::lookAt;
using platform::sortedNames;
using platform::UniqueFd;
using platform::writeFully;

namespace {

// What unpacking needs of the file system, as each system spells it.
#ifdef _WIN32
int makeFolder(const std::string& path) { return _wmkdir(crxcore::toWide(path).c_str()); }
int createFile(const std::string& path) {
  return _wopen(crxcore::toWide(path).c_str(),
                _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int closeFile(int fd) { return _close(fd); }
int removeFolder(const std::string& path) { return _wrmdir(crxcore::toWide(path).c_str()); }
int removeFile(const std::string& path) { return _wunlink(crxcore::toWide(path).c_str()); }
// _wrename never replaces what is there.
int moveNew(const std::string& from, const std::string& to) {
  return _wrename(crxcore::toWide(from).c_str(), crxcore::toWide(to).c_str());
}
std::optional<std::string> makeStagingFolder(const std::string& dir) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = dir + "/.crxverify-" + std::to_string(random());
    if (makeFolder(path) == 0) return path;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}
#else
int makeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0755); }
int createFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}
int closeFile(int fd) { return ::close(fd); }
int removeFolder(const std::string& path) { return ::rmdir(path.c_str()); }
int removeFile(const std::string& path) { return ::unlink(path.c_str()); }
int moveNew(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
#else
  return ::rename(from.c_str(), to.c_str());
#endif
}
std::optional<std::string> makeStagingFolder(const std::string& dir) {
  std::string path = dir + "/.crxverify-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return std::nullopt;
  return path;
}
#endif

// Removes the tree at `path`, which holds only what unpacking made.
void removeTree(const std::string& path) {
  const Result<EntryInfo> info = lookAt(path);
  if (info && info->directory) {
    if (const auto names = sortedNames(path)) {
      for (const std::string& name : *names) removeTree(path + "/" + name);
    }
    removeFolder(path);
    return;
  }
  removeFile(path);
}

// Writes an entry's contents into its new file, which is made (0644 less
// the umask, never over anything) only when the entry is written: many
// consumers wait in line at once, and each open file would count.
class FileWriter : public crxverify::EntryConsumer {
 public:
  FileWriter(std::string path, std::string shownPath)
      : path_(std::move(path)), shownPath_(std::move(shownPath)) {}

  Result<void> take(ByteView contents) override {
    if (auto opened = open(); !opened) return opened;
    return writeFully(fd_.get(), contents, shownPath_);
  }
  Result<void> finish() override {
    if (auto opened = open(); !opened) return opened;
    if (closeFile(fd_.release()) != 0) return fileError("close", shownPath_);
    return {};
  }

 private:
  Result<void> open() {
    if (fd_.get() >= 0) return {};
    fd_ = UniqueFd(createFile(path_));
    if (fd_.get() < 0) return fileError("open", shownPath_);
    return {};
  }

  const std::string path_;       // in the staging folder
  const std::string shownPath_;  // in the target folder, for messages
  UniqueFd fd_;
};

}  // namespace

Result<std::unique_ptr<Extraction>> Extraction::prepare(const std::string& dir) {
  bool madeDir = false;
  if (const Result<EntryInfo> info = lookAt(dir); !info) {
    if (makeFolder(dir) != 0) return fileError("mkdir", dir);
    madeDir = true;
  } else if (!info->directory) {
    return Failure("-extract " + dir + " 不是目录");
  } else if (const auto names = sortedNames(dir); !names) {
    return names.error();
  } else if (!names->empty()) {
    return Failure("-extract " + dir + " 不是空目录，拒绝解压");
  }
  const std::optional<std::string> staging = makeStagingFolder(dir);
  if (!staging) {
    const Failure failure = fileError("mkdir", dir + "/.crxverify-*");
    if (madeDir) removeFolder(dir);
    return failure;
  }
  return std::make_unique<Extraction>(dir, *staging, madeDir);
}

Extraction::~Extraction() {
  if (committed_) return;
  removeTree(staging_);
  if (madeDir_) removeFolder(dir_);
}

Result<void> Extraction::makeFolders(const std::string& name) {
  for (size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    const std::string folder = name.substr(0, slash);
    if (makeFolder(staging_ + "/" + folder) != 0 && errno != EEXIST) {
      return fileError("mkdir", dir_ + "/" + folder);
    }
  }
  return {};
}

std::unique_ptr<crxverify::EntryConsumer> Extraction::consumerFor(
    const crxverify::EntryInfo& entry) {
  const std::string name(entry.name);
  if (auto made = makeFolders(name); !made)
    return std::make_unique<crxverify::FailingConsumer>(made.error());
  if (name.ends_with('/')) return nullptr;  // a folder entry: made above
  return std::make_unique<FileWriter>(staging_ + "/" + name, dir_ + "/" + name);
}

Result<void> Extraction::commit() {
  const Result<std::vector<std::string>> names = sortedNames(staging_);
  if (!names) return names.error();
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    if (moveNew(staging_ + "/" + name, dir_ + "/" + name) == 0) continue;
    const Failure failure = fileError("rename", dir_ + "/" + name);
    // Back where they were, so that the staging folder goes with all of it.
    for (size_t j = 0; j < i; ++j) {
      moveNew(dir_ + "/" + (*names)[j], staging_ + "/" + (*names)[j]);
    }
    return failure;
  }
  committed_ = true;
  removeFolder(staging_);
  return {};
}

}  // namespace plugseal::pack
