// What file_io offers alike on every system, built on the parts that
// differ (file_io_posix.cc, file_io_win.cc).
#include "platform/file_io.h"

#include <algorithm>

#include "crxcore/openssl_util.h"
#include "platform/huge_pages.h"

namespace plugseal {

namespace {

// `data` in a buffer twice its size. The old buffer is cleared before it is
// given back, for what is read may be a key: a key file given as a pipe
// (-key /dev/stdin) grows its buffer several times.
Bytes grown(Bytes& data) {
  Bytes bigger;
  reserveBuffer(bigger, data.size() * 2);
  bigger.resize(data.size() * 2);
  std::ranges::copy(data, bigger.begin());
  crxcore::clearSecret(data);
  return bigger;
}

}  // namespace

Result<Bytes> readAll(int fd, uint64_t expected, const std::string& path) {
  // One spare byte, so that the read that meets the end needs no growth; a
  // file that grew since it was looked at is still read to its end.
  Bytes data;
  reserveBuffer(data, expected + 1);
  data.resize(expected + 1);
  size_t used = 0;
  for (;;) {
    if (used == data.size()) data = grown(data);
    const auto n = readInto(fd, std::span(data).subspan(used), used == 0 ? expected : 0, path);
    if (!n) return n.error();
    used += *n;
    if (used < data.size()) break;
  }
  data.resize(used);
  return data;
}

Result<void> writeFile(const std::string& path, std::span<const ByteView> parts, mode_t mode) {
  return writeFile(path, parts, FileRange{}, mode);
}

Result<void> writeFile(const std::string& path, std::span<const ByteView> parts, FileRange tail,
                       mode_t mode) {
  const OutputFile file{path, {parts.begin(), parts.end()}, tail, mode};
  return writeFiles({&file, 1});
}

}  // namespace plugseal
