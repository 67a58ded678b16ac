// Listing folders and looking at entries on POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/dir_entries.h"
#include "platform/dir_posix.h"

namespace plugseal::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string_view specialKind(mode_t mode) {
  if (S_ISREG(mode) || S_ISDIR(mode)) return {};
  if (S_ISFIFO(mode)) return "命名管道";
  if (S_ISSOCK(mode)) return "套接字";
  if (S_ISCHR(mode)) return "字符设备";
  if (S_ISBLK(mode)) return "块设备";
  return "其他类型";
}

ListedKind kindOf(unsigned char type) {
  if (type == DT_REG) return ListedKind::kFile;
  if (type == DT_DIR) return ListedKind::kDirectory;
  return ListedKind::kUnknown;
}

}  // namespace

// std::string compares as unsigned char: ascending byte order. The kinds
// save the walk an lstat per entry; they count only where every lstat in
// the folder would succeed, which needs search permission on it.
Result<FolderListing> listFolder(const std::string& path) {
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fileError("open", path);
  // The listing reads through a descriptor of its own. Where none is left
  // to copy, the reason is the copy's (EMFILE), not fdopendir's (EBADF).
  UniqueFd listed(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  if (listed.get() < 0) return fileError("open", path);
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listed.get()));
  if (!dir) return fileError("open", path);
  listed.release();  // the listing closes it
  const bool searchable = ::faccessat(folder.get(), ".", X_OK, 0) == 0;
  std::vector<ListedEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(
        {std::string(name), searchable ? kindOf(entry->d_type) : ListedKind::kUnknown});
  }
  if (errno != 0) return fileError("read", path);
  std::ranges::sort(entries, {}, &ListedEntry::name);
  return FolderListing{std::move(entries), std::move(folder)};
}

Result<std::vector<std::string>> sortedNames(const std::string& path) {
  auto listing = listFolder(path);
  if (!listing) return listing.error();
  std::vector<std::string> names;
  names.reserve(listing->entries.size());
  for (ListedEntry& entry : listing->entries) names.push_back(std::move(entry.name));
  return names;
}

Result<EntryInfo> lookAt(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fileError("lstat", path);
  // lstat sees a symbolic link as a link: never a directory; reading one
  // follows it to the file whose identity and kind count.
  if (S_ISLNK(info.st_mode)) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) return EntryInfo{};
    return EntryInfo{false, {target.st_dev, target.st_ino}, specialKind(target.st_mode)};
  }
  return EntryInfo{S_ISDIR(info.st_mode), {info.st_dev, info.st_ino}, specialKind(info.st_mode)};
}

Result<OpenedFile> openForReading(const std::string& path) {
  return openForReadingIn(UniqueFd(), path, path);
}

Result<OpenedFile> openForReadingIn(const UniqueFd& folder, const std::string& name,
                                    const std::string& path) {
  const int at = folder.get() >= 0 ? folder.get() : AT_FDCWD;
  const std::string& relative = folder.get() >= 0 ? name : path;
  return checkOpened(UniqueFd(::openat(at, relative.c_str(), kOpenForReadingFlags)), path);
}

Result<OpenedFile> checkOpened(UniqueFd fd, const std::string& path) {
  if (fd.get() < 0) return fileError("open", path);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fileError("open", path);
  if (const std::string_view special = specialKind(opened.st_mode); !special.empty()) {
    return notRegularFile(path, special);
  }
  const bool regular = S_ISREG(opened.st_mode);
  return OpenedFile{std::move(fd),
                    regular ? static_cast<uint64_t>(opened.st_size) : 0,
                    {opened.st_dev, opened.st_ino}};
}

}  // namespace plugseal::platform
