// Listing folders and looking at entries on POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "pack/dir_entries.h"

namespace plugseal {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// std::string compares as unsigned char: ascending byte order.
Result<std::vector<std::string>> sortedNames(const std::string& path) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return fileError("open", path);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return fileError("read", path);
  std::ranges::sort(names);
  return names;
}

Result<EntryInfo> lookAt(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fileError("lstat", path);
  // lstat sees a symbolic link as a link: never a directory; reading one
  // follows it to the file whose identity counts.
  if (S_ISLNK(info.st_mode)) return EntryInfo{false, identityOf(path).value_or(FileIdentity{})};
  return EntryInfo{S_ISDIR(info.st_mode), {info.st_dev, info.st_ino}};
}

Result<OpenedFile> openForReading(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fileError("open", path);
  struct stat opened {};
  const bool regular = ::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode);
  return OpenedFile{std::move(fd), regular ? static_cast<uint64_t>(opened.st_size) : 0};
}

}  // namespace plugseal
