#include "crxverify/package_source.h"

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
#include <cstdio>
#include <cstring>
#include <vector>

namespace crxverify {
namespace {

using crxcore::ByteView;

Failure fileFailure(std::string_view op, const std::string& path) {
  return Failure(std::string(op) + " " + path + ": " + std::strerror(errno));
}

// The few file calls the sources need, as each system spells them. Reads
// by position are only made by one thread at a time.
#ifdef _WIN32
int openForReading(const std::string& path) {
  return _wopen(crxcore::toWide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int readAt(int fd, uint8_t* data, size_t size, uint64_t offset) {
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  return _read(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}
int readNext(int fd, uint8_t* data, size_t size) {
  return _read(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}
int writeNext(int fd, const uint8_t* data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}
void closeFile(int fd) { _close(fd); }
bool regularFileSize(int fd, uint64_t& size) {
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}
// A file in the temporary folder that goes when it is closed.
int openTemporary() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"crx", 0, name) == 0) {
    errno = EACCES;
    return -1;
  }
  return _wopen(name, _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT);
}
#else
int openForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
ssize_t readAt(int fd, uint8_t* data, size_t size, uint64_t offset) {
  return ::pread(fd, data, size, static_cast<off_t>(offset));
}
ssize_t readNext(int fd, uint8_t* data, size_t size) { return ::read(fd, data, size); }
ssize_t writeNext(int fd, const uint8_t* data, size_t size) { return ::write(fd, data, size); }
void closeFile(int fd) { ::close(fd); }
bool regularFileSize(int fd, uint64_t& size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}
// tmpfile's file has no name already; a descriptor of our own outlives it.
int openTemporary() {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return -1;
  const int fd = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0);
  std::fclose(file);
  return fd;
}
#endif

class MemorySource : public PackageSource {
 public:
  explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  Result<void> read(uint64_t offset, std::span<uint8_t> out) override {
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
    return {};
  }

 private:
  ByteView bytes_;
};

// An open file, closed when the source goes.
class FileSource : public PackageSource {
 public:
  FileSource(int fd, uint64_t size, std::string path) : fd_(fd), size_(size), path_(path) {}
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override { closeFile(fd_); }

  uint64_t size() const override { return size_; }
  Result<void> read(uint64_t offset, std::span<uint8_t> out) override {
    while (!out.empty()) {
      const auto n = readAt(fd_, out.data(), out.size(), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fileFailure("read", path_);
      if (n == 0) return Failure("read " + path_ + ": 文件在验证期间变短了");
      out = out.subspan(static_cast<size_t>(n));
      offset += static_cast<uint64_t>(n);
    }
    return {};
  }

 private:
  int fd_;
  uint64_t size_;
  std::string path_;
};

// Copies what can only be read once, from `fd` on to its end, into a
// temporary file; its size, or the failure.
Result<uint64_t> copyToTemporary(int fd, int temporary, const std::string& path) {
  std::vector<uint8_t> buffer(size_t{1} << 20);
  uint64_t total = 0;
  for (;;) {
    const auto n = readNext(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileFailure("read", path);
    if (n == 0) return total;
    for (size_t done = 0; done < static_cast<size_t>(n);) {
      const auto written =
          writeNext(temporary, buffer.data() + done, static_cast<size_t>(n) - done);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return fileFailure("write", "临时文件");
      done += static_cast<size_t>(written);
    }
    total += static_cast<uint64_t>(n);
  }
}

}  // namespace

std::unique_ptr<PackageSource> memorySource(ByteView package) {
  return std::make_unique<MemorySource>(package);
}

Result<std::unique_ptr<PackageSource>> openPackageFile(const std::string& path) {
  const int fd = openForReading(path);
  if (fd < 0) return fileFailure("open", path);
  uint64_t size = 0;
  if (regularFileSize(fd, size)) return std::make_unique<FileSource>(fd, size, path);
  const int temporary = openTemporary();
  if (temporary < 0) {
    const Failure failure = fileFailure("open", "临时文件");
    closeFile(fd);
    return failure;
  }
  const Result<uint64_t> copied = copyToTemporary(fd, temporary, path);
  closeFile(fd);
  if (!copied) {
    closeFile(temporary);
    return copied.error();
  }
  return std::make_unique<FileSource>(temporary, *copied, path);
}

}  // namespace crxverify
