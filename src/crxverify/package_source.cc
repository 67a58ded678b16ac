/*
 * Gives a package's bytes by position, from a buffer or from an open file, behind one interface.
 * openPackageFile opens a path and picks the form: a regular file becomes a source that can be
 * read at any offset, anything else a stream that is read once. Whichever is made takes over the
 * descriptor and closes it.
 */
#include "crxverify/package_source.h"

#include <algorithm>
#include <cerrno>

#include "crxverify/file_calls.h"
#include "crxverify/package_stream.h"

namespace crxverify {
namespace {

using crxcore::ByteView;

class MemorySource : public PackageSource {
 public:
  explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  Result<void> read(uint64_t offset, std::span<uint8_t> out) override {
    // No range check here: the caller keeps offset + out.size() within size().
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
    return {};
  }

 private:
  ByteView bytes_;
};

// An open file, closed when the source goes.
class FileSource : public PackageSource {
 public:
  FileSource(int fd, uint64_t size, std::string path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  // A copy would close the same descriptor a second time.
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override { closeFile(fd_); }

  uint64_t size() const override { return size_; }
  Result<void> read(uint64_t offset, std::span<uint8_t> out) override {
    // One call may give fewer bytes than asked for, so out and offset move on together until out
    // is full.
    while (!out.empty()) {
      const auto n = readAt(fd_, out.data(), out.size(), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fileFailure("read", path_);
      // The range lies within the size taken at opening, so an end of file here means that the
      // file has shrunk since.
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

}  // namespace

std::unique_ptr<PackageSource> memorySource(ByteView package) {
  return std::make_unique<MemorySource>(package);
}

std::unique_ptr<PackageSource> fileSource(int fd, uint64_t size, std::string path) {
  return std::make_unique<FileSource>(fd, size, std::move(path));
}

// Defined here, where PackageStream is a complete type, because unique_ptr needs that to delete
// it; the header only declares the class.
PackageFile::PackageFile() = default;
PackageFile::PackageFile(PackageFile&&) noexcept = default;
PackageFile& PackageFile::operator=(PackageFile&&) noexcept = default;
PackageFile::~PackageFile() = default;

Result<PackageFile> openPackageFile(const std::string& path) {
  const int fd = openForReading(path);
  if (fd < 0) return fileFailure("open", path);
  PackageFile file;
  uint64_t size = 0;
  if (regularFileSize(fd, size)) {
    file.source = fileSource(fd, size, path);
  } else {
    file.stream = std::make_unique<PackageStream>(fd, path);
  }
  return file;
}

}  // namespace crxverify
