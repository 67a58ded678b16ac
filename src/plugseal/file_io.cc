#include "plugseal/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugseal/huge_pages.h"

namespace plugseal {
namespace {

// Closes a descriptor on scope exit unless it was closed explicitly.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

Error fileError(std::string_view op, const std::string& path) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(errno));
}

Result<std::vector<uint8_t>> readFile(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(fileError("open", path));
  struct stat st {};
  const bool known = ::fstat(fd.get(), &st) == 0;
  const size_t expected = known && st.st_size > 0 ? st.st_size : 0;
  // One spare byte, so that the read that meets the end needs no growth; a
  // file that grew since fstat is still read to its end.
  std::vector<uint8_t> data;
  reserveBuffer(data, expected + 1);
  data.resize(expected + 1);
  size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fileError("read", path));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    // Once a regular file has given the size fstat saw without filling the
    // spare byte, it ended there when it was read: asking again would only
    // return 0, once per file. Pipes and devices read until they say so.
    if (known && S_ISREG(st.st_mode) && used == expected) break;
  }
  data.resize(used);
  return data;
}

Result<void> writeFile(const std::string& path, std::span<const std::span<const uint8_t>> parts,
                       mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(fileError("open", path));
  for (std::span<const uint8_t> part : parts) {
    while (!part.empty()) {
      const ssize_t n = ::write(fd.get(), part.data(), part.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(fileError("write", path));
      }
      part = part.subspan(static_cast<size_t>(n));
    }
  }
  if (::close(fd.release()) != 0) return std::unexpected(fileError("close", path));
  return {};
}

}  // namespace plugseal
