// The steps of file_io that Windows makes its own way, through the
// wide-character calls, with the same contracts and messages as on POSIX
// systems: paths are UTF-8 and the reason of a failure is the C library's
// text for the matching errno value.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "crxcore/windows_text.h"
#include "platform/file_io.h"
#include "platform/file_primitives.h"
#include "platform/owner_only_win.h"
#include "platform/path_parts.h"
#include "platform/windows_errors.h"

namespace plugseal::platform {
namespace {

using crxcore::toWide;

// Closes a handle on scope exit unless it was released.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens what `path` names, links followed, for looking at it only.
Handle openForLooking(const std::string& path) {
  return Handle(CreateFileW(toWide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool hasAttribute(const std::string& path, DWORD attribute) {
  const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & attribute) != 0;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Leaves the calling thread's last Windows error in errno.
void keepLastError() { errno = errnoOf(GetLastError()); }

// A C library descriptor that owns `handle`; negative (with errno set, and
// the handle closed) on failure.
int descriptorOf(Handle handle, int flags) {
  if (!handle.valid()) {
    keepLastError();
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
  if (fd >= 0) handle.release();
  return fd;
}

// Sets or clears the mark that has Windows delete a file when its last
// handle closes.
bool markForDeletion(HANDLE handle, bool deleteOnClose) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleteOnClose ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

}  // namespace

std::optional<FileIdentity> identityOf(const std::string& path) {
  const Handle handle = openForLooking(path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

// Only a file on a disk can be told apart by its identity here.
std::optional<StandardOutput> standardOutput() {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
      GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
    return std::nullopt;
  }
  return StandardOutput{
      {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow}, true};
}

std::optional<FileIdentity> standardInputIdentity() {
  const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
      GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber,
                      uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

Result<size_t> readInto(int fd, std::span<uint8_t> out, uint64_t expected,
                        const std::string& path) {
  size_t used = 0;
  while (used < out.size()) {
    const unsigned want = static_cast<unsigned>(std::min<size_t>(out.size() - used, 1u << 30));
    const int n = _read(fd, out.data() + used, want);
    if (n < 0) return fileError("read", path);
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (used == expected) break;  // a regular file read to the size it was seen with
  }
  return used;
}

Result<size_t> readAt(int fd, std::span<uint8_t> out, uint64_t offset, const std::string& path) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(out.size(), 1u << 30));
  if (!ReadFile(handleOf(fd), out.data(), want, &read, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
    return lastError("read", path);
  }
  return static_cast<size_t>(read);
}

Result<void> writeFully(int fd, ByteView bytes, const std::string& path) {
  while (!bytes.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size(), 1u << 30));
    const int n = _write(fd, bytes.data(), chunk);
    if (n < 0) return fileError("write", path);
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

std::string temporaryDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD size = GetTempPathW(MAX_PATH + 1, buffer);
  return size == 0 ? std::string(".") : crxcore::toUtf8({buffer, size});
}

// A file that Windows deletes when its last handle closes.
std::optional<UniqueFd> createHiddenFile(const std::string& dir) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string path =
        pathIn(dir, ".plugseal-" + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(GetTickCount64() + attempt) + ".tmp");
    Handle handle(CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                              nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!handle.valid() && GetLastError() == ERROR_FILE_EXISTS) continue;
    UniqueFd fd(descriptorOf(std::move(handle), _O_RDWR));
    if (fd.get() < 0) return std::nullopt;
    return fd;
  }
  return std::nullopt;
}

void startWriteBack(int, uint64_t, uint64_t) {}

void releaseCachedPages(const std::string&) {}

bool flushData(int fd) { return ::_commit(fd) == 0; }

// A file opened to be deleted on close cannot be given a name later.
bool hiddenFilesCanBeNamed() { return false; }

// A symbolic link whose target does not exist is replaced by the new file
// rather than followed (MoveFileEx renames over the link itself), so the
// link's own name is the file written.
std::string pathWrittenFor(const std::string& path) { return path; }

// What is not a file on a disk (a device, a pipe) is written as it is;
// anything else is replaced. A folder cannot be written at all.
std::optional<WriteTarget> writeTargetOf(const std::string& path) {
  if (hasAttribute(path, FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EISDIR;
    return std::nullopt;
  }
  const Handle existing = openForLooking(path);
  if (!existing.valid()) return WriteTarget{path, false, std::nullopt};
  return WriteTarget{path, GetFileType(existing.get()) != FILE_TYPE_DISK, ExistingFile{}};
}

bool mayReplace(const WriteTarget& target) {
  if (!hasAttribute(target.path, FILE_ATTRIBUTE_READONLY)) return true;
  errno = EACCES;
  return false;
}

int openToRead(const std::string& path) {
  // A folder reads as it would on other systems: it opens, and reading it
  // fails.
  if (hasAttribute(path, FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EISDIR;
    return -1;
  }
  return _wopen(toWide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int standardInputToRead() {
  _setmode(0, _O_BINARY);
  return 0;
}

uint64_t regularFileSize(int fd) {
  struct _stat64 st {};
  const bool regular = _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFREG) != 0;
  return regular && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool closeFile(int fd) { return _close(fd) == 0; }

// The new file is marked for deletion while it is written, so that a
// process killed before it is complete leaves nothing, where the file
// system takes the mark; settleNewFile clears the mark.
int createTemporary(const std::string& path, FileAccess access) {
  OwnerOnly ownerOnly;
  SECURITY_ATTRIBUTES* security = access == FileAccess::kOwnerOnly ? ownerOnly.get() : nullptr;
  Handle handle(CreateFileW(toWide(path).c_str(), GENERIC_WRITE | DELETE, 0, security, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid() && GetLastError() == ERROR_FILE_EXISTS) {
    errno = EEXIST;
    return -1;
  }
  if (handle.valid()) markForDeletion(handle.get(), true);
  return descriptorOf(std::move(handle), _O_WRONLY);
}

// Windows cannot make a file without a name that can be named later.
std::optional<UniqueFd> unnamedFileIn(const std::string&) {
  errno = EOPNOTSUPP;
  return std::nullopt;
}

bool nameUnnamed(int, const std::string&) {
  errno = ENOTSUP;
  return false;
}

bool isUnnamedOfSize(int, uint64_t) { return false; }

// Access rights are given when the file is created, and an existing
// file's are kept by ReplaceFileW.
bool settleNewFile(int fd, const std::optional<ExistingFile>&, FileAccess) {
  const HANDLE handle = handleOf(fd);
  if (FlushFileBuffers(handle) && markForDeletion(handle, false)) return true;
  keepLastError();
  return false;
}

// An existing target is replaced in a way that keeps its access rights and
// attributes.
// `path` made absolute against the current folder, which ReplaceFileW
// needs under wine (it refuses relative paths as ERROR_DIRECTORY); `path`
// itself when that fails.
std::wstring absolute(const std::string& path) {
  const std::wstring wide = toWide(path);
  std::wstring full(32768, L'\0');
  const DWORD size =
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (size == 0 || size >= full.size()) return wide;
  full.resize(size);
  return full;
}

bool replaceWith(const std::string& temporary, const WriteTarget& target) {
  const std::wstring to = absolute(target.path);
  const std::wstring from = absolute(temporary);
  const bool replaced = target.existing
                            ? ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                            : MoveFileExW(from.c_str(), to.c_str(),
                                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!replaced) keepLastError();
  return replaced;
}

void removeFile(const std::string& path) { DeleteFileW(toWide(path).c_str()); }

int openInPlace(const std::string& target, FileAccess access) {
  OwnerOnly ownerOnly;
  SECURITY_ATTRIBUTES* security = access == FileAccess::kOwnerOnly ? ownerOnly.get() : nullptr;
  Handle handle(CreateFileW(toWide(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ, security,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return descriptorOf(std::move(handle), _O_WRONLY);
}

// The allocation is only ever raised: set below the end of the file, it
// would cut the file.
bool reserveRoom(int fd, uint64_t size) {
  const HANDLE handle = handleOf(fd);
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;
  LARGE_INTEGER current{};
  if (!GetFileSizeEx(handle, &current)) {
    keepLastError();
    return false;
  }
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = std::max(static_cast<LONGLONG>(size), current.QuadPart);
  if (SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation)) {
    return true;
  }
  keepLastError();
  return false;
}

bool cutTo(int fd, uint64_t size) {
  const HANDLE handle = handleOf(fd);
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) return true;
  keepLastError();
  return false;
}

bool writeAt(int fd, ByteView bytes, uint64_t offset) {
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handleOf(fd), bytes.data(), chunk, &written, &at) || written == 0) return false;
    bytes = bytes.subspan(written);
    offset += written;
  }
  return true;
}

uint64_t copyInKernel(int, uint64_t offset, uint64_t, int) { return offset; }

}  // namespace plugseal::platform
