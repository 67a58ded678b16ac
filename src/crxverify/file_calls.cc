/*
 * Puts the file calls of Windows and POSIX behind one set of functions that deal in int
 * descriptors, byte counts and errno; _WIN32 picks which of the two sets is built. A read or write
 * may move fewer bytes than asked, so callers must go on from the count returned. fileFailure
 * reads errno, so it has to come before any other call that may change it.
 */
#include "crxverify/file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "crxcore/windows_text.h"
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace crxverify {

Failure fileFailure(std::string_view op, const std::string& path) {
  return Failure(std::string(op) + " " + path + ": " + std::strerror(errno));
}

#ifdef _WIN32
int openForReading(const std::string& path) {
  // Binary mode keeps the C runtime from translating line ends, which would alter the bytes read.
  return _wopen(crxcore::toWide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
ptrdiff_t readAt(int fd, uint8_t* data, size_t size, uint64_t offset) {
  // This moves the descriptor's position, unlike pread in the POSIX set, so a readNext after it
  // goes on from here.
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  // _read takes an unsigned count and refuses more than INT_MAX, so one call asks for 1 GiB at
  // most.
  return _read(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}
ptrdiff_t readNext(int fd, uint8_t* data, size_t size) {
  return _read(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}
ptrdiff_t writeNext(int fd, const uint8_t* data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}
void closeFile(int fd) { _close(fd); }
bool regularFileSize(int fd, uint64_t& size) {
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}
std::string temporaryFolder() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  return length == 0 ? std::string() : crxcore::toUtf8(std::wstring_view(folder, length));
}
// Marked to go when it is closed.
int openTemporary(const std::string& folder) {
  wchar_t name[MAX_PATH + 1];
  // With 0 as the number, Windows picks an unused name and creates the file, which _wopen then
  // opens. The call does not set errno, so a failure sets it by hand.
  if (GetTempFileNameW(crxcore::toWide(folder).c_str(), L"crx", 0, name) == 0) {
    errno = EACCES;
    return -1;
  }
  return _wopen(name, _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT);
}
#else
int openForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
ptrdiff_t readAt(int fd, uint8_t* data, size_t size, uint64_t offset) {
  return ::pread(fd, data, size, static_cast<off_t>(offset));
}
ptrdiff_t readNext(int fd, uint8_t* data, size_t size) { return ::read(fd, data, size); }
ptrdiff_t writeNext(int fd, const uint8_t* data, size_t size) { return ::write(fd, data, size); }
void closeFile(int fd) { ::close(fd); }
bool regularFileSize(int fd, uint64_t& size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}
std::string temporaryFolder() { return "/tmp"; }
// Made in the open folder without a name where the file system can
// (O_TMPFILE), else under a random name that is removed at once.
int openTemporary(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  std::random_device random;
  // Runs only while there is no descriptor yet. O_EXCL turns a taken name into EEXIST, which draws
  // another name; any other error ends the loop.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    const std::string name = ".crxverify-" + std::to_string(random());
    fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlinkat(dir, name.c_str(), 0);
    } else if (errno != EEXIST) {
      break;
    }
  }
  // close() may change errno, and the caller needs the reason why opening failed.
  const int saved = errno;
  ::close(dir);
  errno = saved;
  return fd;
}
#endif

}  // namespace crxverify
