// What file_io offers alike on every system, built on the parts that
// differ (file_io_posix.cc, file_io_win.cc).
#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "crxcore/openssl_util.h"
#include "platform/file_primitives.h"
#include "platform/huge_pages.h"
#include "platform/path_parts.h"

namespace plugseal::platform {

namespace {

// `data` in a buffer twice its size, or `most` bytes where that is less.
// The old buffer is cleared before it is given back, for what is read may
// be a key: a key given through a pipe (-key -) grows its buffer
// several times.
Bytes grown(Bytes& data, uint64_t most) {
  const auto size = static_cast<size_t>(std::min<uint64_t>(data.size() * uint64_t{2}, most));
  Bytes bigger;
  reserveBuffer(bigger, size);
  bigger.resize(size);
  std::ranges::copy(data, bigger.begin());
  crxcore::clearSecret(data);
  return bigger;
}

}  // namespace

Failure fileError(std::string_view op, const std::string& path) {
  return Failure(std::string(op) + " " + path + ": " + std::strerror(errno));
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) closeFile(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) closeFile(fd_);
}

Result<void> closeWritten(UniqueFd fd, const std::string& path) {
  if (!closeFile(fd.release())) return fileError("close", path);
  return {};
}

Result<Bytes> readFile(const std::string& path, uint64_t limit) {
  const UniqueFd fd(openToRead(path));
  if (fd.get() < 0) return fileError("open", path);
  return readAll(fd.get(), regularFileSize(fd.get()), path, limit);
}

Result<Bytes> readStandardInput(const std::string& name, uint64_t limit) {
  const int fd = standardInputToRead();
  return readAll(fd, regularFileSize(fd), name, limit);
}

Result<Bytes> readAll(int fd, uint64_t expected, const std::string& path, uint64_t limit) {
  // One spare byte, so that the read that meets the end needs no growth; a
  // file that grew since it was looked at is still read to its end, or
  // to one byte past the limit, which tells that it is over.
  const uint64_t most = limit == kUnbounded ? kUnbounded : limit + 1;
  Bytes data;
  const auto first = static_cast<size_t>(std::min(expected + 1, most));
  reserveBuffer(data, first);
  data.resize(first);
  size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      if (used == most) {
        crxcore::clearSecret(data);
        return Failure("read " + path + ": 文件超过 " + sizeText(limit) + " 的上限");
      }
      data = grown(data, most);
    }
    const auto n = readInto(fd, std::span(data).subspan(used), used == 0 ? expected : 0, path);
    if (!n) return n.error();
    used += *n;
    if (used < data.size()) break;
  }
  data.resize(used);
  return data;
}

std::string sizeText(uint64_t bytes) {
  constexpr std::pair<uint64_t, std::string_view> kUnits[] = {
      {uint64_t{1} << 30, " GiB"}, {uint64_t{1} << 20, " MiB"}, {uint64_t{1} << 10, " KiB"}};
  for (const auto& [unit, name] : kUnits) {
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + std::string(name);
  }
  return std::to_string(bytes) + " 字节";
}

Result<void> writeFile(const std::string& path, std::span<const ByteView> parts,
                       FileAccess access) {
  return writeFile(path, parts, FileRange{}, access);
}

Result<void> writeFile(const std::string& path, std::span<const ByteView> parts, FileRange tail,
                       FileAccess access) {
  const OutputFile file{path, {parts.begin(), parts.end()}, tail, access};
  return writeFiles({&file, 1});
}

OutputName outputNameOf(const std::string& path) {
  const PathParts written = splitPath(pathWrittenFor(path));
  return {identityOf(path), identityOf(written.folder), written.name};
}

std::optional<std::string> outputDirectoryOf(const std::string& path) {
  const std::optional<WriteTarget> target = writeTargetOf(path);
  if (!target || target->inPlace) return std::nullopt;
  return splitPath(target->path).folder;
}

}  // namespace plugseal::platform
