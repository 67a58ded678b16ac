// Listing folders and looking at entries on Windows, through the
// wide-character calls, with the messages of other systems.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "crxcore/windows_text.h"
#include "platform/dir_entries.h"
#include "platform/windows_errors.h"

namespace plugseal::platform {
namespace {

using crxcore::toUtf8;
using crxcore::toWide;

// A listing that fails for a reason without an errno counterpart reads
// as refused.
Failure listingError(std::string_view op, const std::string& path) {
  return lastError(op, path, EACCES);
}

// Closes a directory search on scope exit.
class Search {
 public:
  explicit Search(HANDLE find) : find_(find) {}
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() {
    if (valid()) FindClose(find_);
  }
  bool valid() const { return find_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return find_; }

 private:
  HANDLE find_;
};

FileIdentity identityOfOpen(int fd) {
  BY_HANDLE_FILE_INFORMATION info{};
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return {};
  return {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

}  // namespace

Result<std::vector<std::string>> sortedNames(const std::string& path) {
  WIN32_FIND_DATAW found{};
  const Search find(FindFirstFileW(toWide(path + "/*").c_str(), &found));
  if (!find.valid()) return listingError("open", path);
  std::vector<std::string> names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(toUtf8(name));
  } while (FindNextFileW(find.get(), &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) return listingError("read", path);
  std::ranges::sort(names);  // std::string compares as unsigned char: byte order
  return names;
}

// Every kind is left to lookAt, which also sees reparse points.
Result<FolderListing> listFolder(const std::string& path) {
  auto names = sortedNames(path);
  if (!names) return names.error();
  FolderListing listing;
  listing.entries.reserve(names->size());
  for (std::string& name : *names)
    listing.entries.push_back({std::move(name), ListedKind::kUnknown});
  return listing;
}

Result<EntryInfo> lookAt(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return listingError("lstat", path);
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  EntryInfo info;
  info.directory = !link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!info.directory) info.identity = identityOf(path).value_or(FileIdentity{});
  return info;
}

Result<OpenedFile> openForReading(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;  // as elsewhere: a folder opens, and reading it fails
    return fileError("read", path);
  }
  UniqueFd fd(_wopen(toWide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
  if (fd.get() < 0) return fileError("open", path);
  // A folder holds no pipe or device here, but a link can lead to one;
  // opening it does not block, so it is turned down once open.
  struct _stat64 st {};
  if (_fstat64(fd.get(), &st) != 0) return fileError("open", path);
  if ((st.st_mode & _S_IFREG) == 0) {
    return notRegularFile(path, (st.st_mode & _S_IFIFO) != 0   ? "命名管道"
                                : (st.st_mode & _S_IFCHR) != 0 ? "字符设备"
                                                               : "其他类型");
  }
  const FileIdentity identity = identityOfOpen(fd.get());
  return OpenedFile{std::move(fd), static_cast<uint64_t>(st.st_size), identity};
}

Result<OpenedFile> openForReadingIn(const UniqueFd&, const std::string&, const std::string& path) {
  return openForReading(path);
}

}  // namespace plugseal::platform
