// Folders held open on POSIX systems: every step is an *at() call on the
// folder's descriptor, with O_NOFOLLOW where a name is opened.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/folder.h"

namespace plugseal::platform {

struct Folder::Handle {
  UniqueFd fd;
};

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// "DIR/" opens what a link at DIR leads to even with O_NOFOLLOW: the
// separators at the end go, so that a link there is seen as one.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// True when the group `gid` is the caller's own: named after the caller,
// with no other member, as systems that give each user a group of their
// own make it (folders of such users are group-writable by default).
bool isCallersOwnGroup(gid_t gid) {
  if (gid != ::getegid()) return false;
  std::string buffer(16384, '\0');
  struct passwd user {};
  struct passwd* userFound = nullptr;
  struct group group {};
  struct group* groupFound = nullptr;
  if (::getpwuid_r(::geteuid(), &user, buffer.data(), buffer.size() / 2, &userFound) != 0 ||
      userFound == nullptr ||
      ::getgrgid_r(gid, &group, buffer.data() + buffer.size() / 2, buffer.size() / 2,
                   &groupFound) != 0 ||
      groupFound == nullptr) {
    return false;
  }
  return group.gr_mem[0] == nullptr && std::string_view(user.pw_name) == group.gr_name;
}

// Root may change every folder, and a folder's owner may always give
// itself the right to: only an owner that is the caller or root counts.
OtherWriters writersOf(const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return OtherWriters::kAny;
  const bool groupWrites = (st.st_mode & S_IWGRP) != 0 && !isCallersOwnGroup(st.st_gid);
  if (!groupWrites && (st.st_mode & S_IWOTH) == 0) return OtherWriters::kNone;
  return (st.st_mode & S_ISVTX) != 0 ? OtherWriters::kOwnEntriesOnly : OtherWriters::kAny;
}

// Opens the folder `name` of `at` without following a link; O_DIRECTORY
// tells a link as ENOTDIR, which is ELOOP here, as for other systems.
UniqueFd openFolderIn(int at, const std::string& name) {
  UniqueFd fd(::openat(at, name.c_str(), kFolderFlags));
  struct stat st {};
  if (fd.get() < 0 && errno == ENOTDIR &&
      ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
  }
  return fd;
}

}  // namespace

Folder::Folder(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(const std::string& path) {
  UniqueFd fd = openFolderIn(AT_FDCWD, withoutTrailingSlashes(path));
  if (fd.get() < 0) return std::nullopt;
  return Folder(std::make_unique<Handle>(std::move(fd)));
}

std::optional<Folder> Folder::make(std::string_view name, bool ownerOnly) const {
  const std::string owned(name);
  if (::mkdirat(handle_->fd.get(), owned.c_str(), ownerOnly ? 0700 : 0755) != 0) {
    return std::nullopt;
  }
  return enter(name);
}

std::optional<Folder> Folder::enter(std::string_view name) const {
  UniqueFd fd = openFolderIn(handle_->fd.get(), std::string(name));
  if (fd.get() < 0) return std::nullopt;
  return Folder(std::make_unique<Handle>(std::move(fd)));
}

UniqueFd Folder::createFile(std::string_view name) const {
  return UniqueFd(::openat(handle_->fd.get(), std::string(name).c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
}

std::optional<std::vector<std::string>> Folder::names() const {
  const int copy = ::fcntl(handle_->fd.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
  if (!dir) {
    ::close(copy);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return std::nullopt;
  std::ranges::sort(names);
  return names;
}

bool Folder::moveTo(std::string_view name, const Folder& to, std::string_view newName) const {
  const std::string from(name);
  const std::string into(newName);
#ifdef RENAME_NOREPLACE
  if (::renameat2(handle_->fd.get(), from.c_str(), to.handle_->fd.get(), into.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // Where the file system cannot refuse to replace, the name is looked at
  // first: only the caller writes a folder that these steps are used on.
  struct stat st {};
  if (::fstatat(to.handle_->fd.get(), into.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(handle_->fd.get(), from.c_str(), to.handle_->fd.get(), into.c_str()) == 0;
}

bool Folder::removeFile(std::string_view name) const {
  return ::unlinkat(handle_->fd.get(), std::string(name).c_str(), 0) == 0;
}

bool Folder::removeFolder(std::string_view name) const {
  return ::unlinkat(handle_->fd.get(), std::string(name).c_str(), AT_REMOVEDIR) == 0;
}

FileIdentity Folder::identity() const {
  struct stat st {};
  if (::fstat(handle_->fd.get(), &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

OtherWriters Folder::otherWriters() const {
  struct stat st {};
  if (::fstat(handle_->fd.get(), &st) != 0) return OtherWriters::kAny;
  return writersOf(st);
}

// Looked at by its name "..", which needs no right to read the folder.
OtherWriters Folder::parentWriters() const {
  struct stat st {};
  if (::fstatat(handle_->fd.get(), "..", &st, 0) != 0) return OtherWriters::kAny;
  return writersOf(st);
}

}  // namespace plugseal::platform
