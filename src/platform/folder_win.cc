// Folders held open on Windows: every step opens its name relative to the
// folder's handle (NtCreateFile with a root directory, the system's own
// counterpart of openat), never following a reparse point, and renames and
// deletes through the handle of what it opened.

#include <windows.h>
#include <winternl.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "crxcore/windows_text.h"
#include "platform/folder.h"
#include "platform/windows_errors.h"

namespace plugseal::platform {

struct Folder::Handle {
  explicit Handle(HANDLE h) : handle(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { CloseHandle(handle); }
  HANDLE handle;
};

namespace {

using crxcore::toUtf8;
using crxcore::toWide;

// Others may open, rename and delete what is held here, as on POSIX
// systems: every step goes through a handle, which follows its file.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Closes a handle on scope exit unless it was released.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

void keepError(DWORD error) { errno = errnoOf(error); }

// A name of one entry, never a path: a separator or a stream name (":")
// would reach beyond the folder.
bool isPlainName(std::wstring_view name) {
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(L"/\\:") == std::wstring_view::npos;
}

// Opens `name` in the folder `root` with NtCreateFile, not following a
// reparse point; INVALID_HANDLE_VALUE with errno set on failure.
HANDLE openIn(HANDLE root, std::string_view name, ACCESS_MASK access, ULONG disposition,
              ULONG options) {
  std::wstring wide = toWide(name);
  if (!isPlainName(wide)) {
    errno = EINVAL;
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text;
  text.Buffer = wide.data();
  text.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status = NtCreateFile(
      &handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
      disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) {
    keepError(RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// The attributes of what `handle` opened.
std::optional<DWORD> attributesOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return info.dwFileAttributes;
}

// `opened` when it is a folder itself, not a reparse point; else
// INVALID_HANDLE_VALUE, with errno set (ELOOP for a reparse point, ENOTDIR
// for what is not a folder), and `opened` closed.
HANDLE checkedFolder(HANDLE opened) {
  OwnedHandle handle(opened);
  if (!handle.valid()) return INVALID_HANDLE_VALUE;
  const std::optional<DWORD> attributes = attributesOf(handle.get());
  if (!attributes) {
    keepError(GetLastError());
  } else if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    errno = ELOOP;
  } else if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = ENOTDIR;
  } else {
    return handle.release();
  }
  return INVALID_HANDLE_VALUE;
}

// Opens the folder at `path` without following a reparse point there.
HANDLE openFolderAt(const std::wstring& path) {
  const HANDLE handle =
      CreateFileW(path.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) keepError(GetLastError());
  return checkedFolder(handle);
}

bool markForDeletion(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    return true;
  }
  keepError(GetLastError());
  return false;
}

bool removeIn(HANDLE root, std::string_view name, ULONG kind) {
  const OwnedHandle entry(openIn(root, name, DELETE, FILE_OPEN, kind));
  return entry.valid() && markForDeletion(entry.get());
}

std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\') &&
         !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  return path;
}

}  // namespace

Folder::Folder(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(const std::string& path) {
  const HANDLE handle = openFolderAt(toWide(withoutTrailingSeparators(path)));
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return Folder(std::make_unique<Handle>(handle));
}

std::optional<Folder> Folder::make(std::string_view name, bool) const {
  const HANDLE handle =
      checkedFolder(openIn(handle_->handle, name, kFolderAccess, FILE_CREATE, FILE_DIRECTORY_FILE));
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return Folder(std::make_unique<Handle>(handle));
}

std::optional<Folder> Folder::enter(std::string_view name) const {
  const HANDLE handle =
      checkedFolder(openIn(handle_->handle, name, kFolderAccess, FILE_OPEN, FILE_DIRECTORY_FILE));
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return Folder(std::make_unique<Handle>(handle));
}

UniqueFd Folder::createFile(std::string_view name) const {
  OwnedHandle file(
      openIn(handle_->handle, name, GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE));
  if (!file.valid()) return UniqueFd();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_BINARY);
  if (fd >= 0) file.release();
  return UniqueFd(fd);
}

std::optional<std::vector<std::string>> Folder::names() const {
  std::vector<std::string> names;
  std::vector<unsigned char> buffer(64 << 10);
  bool first = true;
  for (;;) {
    const auto kind = first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
    first = false;
    if (!GetFileInformationByHandleEx(handle_->handle, kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
      if (GetLastError() == ERROR_NO_MORE_FILES) break;
      keepError(GetLastError());
      return std::nullopt;
    }
    for (size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(toUtf8(name));
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  std::ranges::sort(names);
  return names;
}

// FILE_RENAME_INFORMATION, which winternl.h leaves out: the system's own
// rename, whose root folder handle names where the file goes (the Win32
// FILE_RENAME_INFO of SetFileInformationByHandle does not always take one).
struct RenameInformation {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[1];
};
constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);

bool Folder::moveTo(std::string_view name, const Folder& to, std::string_view newName) const {
  const OwnedHandle entry(openIn(handle_->handle, name, DELETE, FILE_OPEN, 0));
  if (!entry.valid()) return false;
  const std::wstring wide = toWide(newName);
  if (!isPlainName(wide)) {
    errno = EINVAL;
    return false;
  }
  std::vector<unsigned char> buffer(sizeof(RenameInformation) + wide.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<RenameInformation*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = to.handle_->handle;
  rename->FileNameLength = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
  std::copy(wide.begin(), wide.end(), rename->FileName);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtSetInformationFile(
      entry.get(), &io, rename, static_cast<ULONG>(buffer.size()), kFileRenameInformation);
  if (status >= 0) return true;
  keepError(RtlNtStatusToDosError(status));
  return false;
}

bool Folder::removeFile(std::string_view name) const {
  return removeIn(handle_->handle, name, FILE_NON_DIRECTORY_FILE);
}

bool Folder::removeFolder(std::string_view name) const {
  return removeIn(handle_->handle, name, FILE_DIRECTORY_FILE);
}

FileIdentity Folder::identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_->handle, &info)) return {};
  return {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

// A folder's rights on Windows are its access list, inherited from where it
// was made; they are not read here.
OtherWriters Folder::otherWriters() const { return OtherWriters::kNone; }
OtherWriters Folder::parentWriters() const { return OtherWriters::kNone; }

}  // namespace plugseal::platform
