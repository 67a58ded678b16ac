// Reading and writing files on Windows, through the wide-character calls,
// with the same contracts and messages as on POSIX systems: paths are UTF-8
// and the reason of a failure is the C library's text for the matching
// errno value.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "crxcore/windows_text.h"
#include "platform/file_io.h"
#include "platform/owner_only_win.h"
#include "platform/windows_errors.h"

namespace plugseal {
namespace {

using crxcore::toWide;

Failure errorOf(int error, std::string_view op, const std::string& path) {
  errno = error;
  return fileError(op, path);
}

// Closes a handle on scope exit unless it was closed explicitly.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens what `path` names, links followed, for looking at it only.
Handle openForLooking(const std::string& path) {
  return Handle(CreateFileW(toWide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool isDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

std::string directoryOf(const std::string& path) {
  const size_t separator = lastSeparator(path);
  return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

Result<void> writeBytes(HANDLE handle, ByteView bytes, const std::string& path) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return lastError("write", path);
    bytes = bytes.subspan(written);
  }
  return {};
}

// Writes every part of `file`, then its tail, to `handle`; "write PATH:
// reason" when a write, or a read of the tail, fails.
Result<void> writeAll(HANDLE handle, const OutputFile& file, const std::string& path) {
  for (const ByteView part : file.parts) {
    if (auto written = writeBytes(handle, part, path); !written) return written;
  }
  constexpr size_t kBufferBytes = size_t{1} << 20;
  std::vector<uint8_t> buffer(file.tail.size > 0 ? kBufferBytes : 0);
  const uint64_t end = file.tail.offset + file.tail.size;
  for (uint64_t offset = file.tail.offset; offset < end;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBufferBytes, end - offset));
    const auto n = readAt(file.tail.fd, {buffer.data(), want}, offset, path);
    if (!n || *n == 0) return errorOf(EIO, "write", path);
    if (auto written = writeBytes(handle, {buffer.data(), *n}, path); !written) return written;
    offset += *n;
  }
  return {};
}

// Truncates and writes what `path` names as it is: for what cannot be
// replaced (a device, a pipe) and what a rename may not replace.
Result<void> writeInPlace(const OutputFile& file, const std::string& target) {
  Handle handle(CreateFileW(toWide(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return lastError("open", file.path);
  if (GetFileType(handle.get()) == FILE_TYPE_DISK &&
      (SetFilePointer(handle.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
       !SetEndOfFile(handle.get()))) {
    return lastError("open", file.path);
  }
  if (auto written = writeAll(handle.get(), file, file.path); !written) return written;
  if (!handle.close()) return lastError("close", file.path);
  return {};
}

// What one output needs before it can be put in place.
struct Staged {
  const OutputFile* file;
  std::string target;
  bool inPlace = false;
  bool exists = false;
  std::string temp;  // the complete new file beside the target, when replaced
};

// Removes the temporaries that were not renamed, on every way out.
class Temporaries {
 public:
  Temporaries() = default;
  Temporaries(const Temporaries&) = delete;
  Temporaries& operator=(const Temporaries&) = delete;
  ~Temporaries() {
    for (const std::string& temp : paths_) DeleteFileW(toWide(temp).c_str());
  }
  void add(const std::string& temp) { paths_.push_back(temp); }
  void release() { paths_.clear(); }

 private:
  std::vector<std::string> paths_;
};

// Decides how `file` is written: what is not a file on a disk (a device, a
// pipe) as it is; a file that may not be written is refused, as a write in
// place would be; anything else is replaced.
Result<Staged> stage(const OutputFile& file) {
  Staged staged{&file, file.path, false, false, {}};
  if (isDirectory(file.path)) return errorOf(EISDIR, "open", file.path);
  const Handle existing = openForLooking(file.path);
  if (!existing.valid()) return staged;
  staged.exists = true;
  if (GetFileType(existing.get()) != FILE_TYPE_DISK) {
    staged.inPlace = true;
    return staged;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(existing.get(), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return errorOf(EACCES, "open", file.path);
  }
  return staged;
}

// Sets or clears the mark that has Windows delete a file when its last
// handle closes.
bool markForDeletion(HANDLE handle, bool deleteOnClose) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleteOnClose ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// Writes the new file beside its target under a fresh name, flushed to
// disk, so that a failure leaves the old file whole. A new file cannot be
// made without a name here; it is marked for deletion while it is written,
// so that a process killed before it is complete leaves nothing, where the
// file system takes the mark.
Result<void> writeTemporary(Staged& staged, Temporaries& temps) {
  const OutputFile& file = *staged.file;
  OwnerOnly ownerOnly;
  SECURITY_ATTRIBUTES* security = file.mode == 0600 ? ownerOnly.get() : nullptr;
  for (unsigned attempt = 0;; ++attempt) {
    const std::string temp = directoryOf(staged.target) + ".plugseal-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount64() + attempt);
    Handle handle(CreateFileW(toWide(temp).c_str(), GENERIC_WRITE | DELETE, 0, security, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
      if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100) continue;
      if (!staged.exists) return lastError("open", file.path);
      staged.inPlace = true;  // a folder that takes no new file can still hold a writable one
      return {};
    }
    const bool marked = markForDeletion(handle.get(), true);
    if (!marked) temps.add(temp);
    if (auto written = writeAll(handle.get(), file, file.path); !written) return written;
    if (!FlushFileBuffers(handle.get())) return lastError("write", file.path);
    if (marked) {
      if (!markForDeletion(handle.get(), false)) return lastError("write", file.path);
      temps.add(temp);
    }
    if (!handle.close()) return lastError("close", file.path);
    staged.temp = temp;
    return {};
  }
}

// Puts a complete temporary in place of its target. An existing target is
// replaced in a way that keeps its access rights and attributes.
Result<void> replaceWithTemporary(const Staged& staged) {
  const std::wstring target = toWide(staged.target);
  const std::wstring temp = toWide(staged.temp);
  const bool replaced = staged.exists
                            ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                            : MoveFileExW(temp.c_str(), target.c_str(),
                                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (replaced) return {};
  DeleteFileW(temp.c_str());
  return writeInPlace(*staged.file, staged.target);
}

}  // namespace

Failure fileError(std::string_view op, const std::string& path) {
  return Failure(std::string(op) + " " + path + ": " + std::strerror(errno));
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  const Handle handle = openForLooking(path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

// A symbolic link whose target does not exist is replaced by the new file
// rather than followed (MoveFileEx renames over the link itself), so the
// link's own name is the file written.
OutputName outputNameOf(const std::string& path) {
  const size_t separator = lastSeparator(path);
  return {identityOf(path), identityOf(directoryOf(path)),
          separator == std::string::npos ? path : path.substr(separator + 1)};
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

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) _close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) _close(fd_);
}

Result<Bytes> readFile(const std::string& path) {
  // A folder reads as it would on other systems: it opens, and reading it fails.
  if (isDirectory(path)) return errorOf(EISDIR, "read", path);
  const UniqueFd fd(_wopen(toWide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
  if (fd.get() < 0) return fileError("open", path);
  struct _stat64 st {};
  const bool regular = _fstat64(fd.get(), &st) == 0 && (st.st_mode & _S_IFREG) != 0;
  return readAll(fd.get(), regular && st.st_size > 0 ? st.st_size : 0, path);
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
  if (!ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), out.data(), want, &read, &at)) {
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
    const std::string path = dir + "/.plugseal-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount64() + attempt) + ".tmp";
    const HANDLE handle =
        CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return std::nullopt;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      CloseHandle(handle);
      return std::nullopt;
    }
    return UniqueFd(fd);
  }
  return std::nullopt;
}

void startWriteBack(int, uint64_t, uint64_t) {}

// A file opened to be deleted on close cannot be given a name later.
bool hiddenFilesCanBeNamed() { return false; }

std::optional<std::string> outputDirectoryOf(const std::string& path) {
  const Handle existing = openForLooking(path);
  if (existing.valid() && GetFileType(existing.get()) != FILE_TYPE_DISK) return std::nullopt;
  return directoryOf(path);
}

Result<void> writeFiles(std::span<const OutputFile> files) {
  std::vector<Staged> staged;
  Temporaries temps;
  for (const OutputFile& file : files) {
    Result<Staged> one = stage(file);
    if (!one) return one.error();
    if (!one->inPlace) {
      if (auto written = writeTemporary(*one, temps); !written) return written;
    }
    staged.push_back(std::move(*one));
  }
  for (const Staged& one : staged) {
    if (!one.inPlace) continue;
    if (auto written = writeInPlace(*one.file, one.target); !written) return written;
  }
  temps.release();
  Result<void> placed;
  for (const Staged& one : staged) {
    if (one.inPlace) continue;
    if (auto replaced = replaceWithTemporary(one); !replaced && placed) placed = replaced;
  }
  return placed;
}

}  // namespace plugseal
