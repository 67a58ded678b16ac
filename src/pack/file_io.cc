// What file_io offers alike on every system, built on the parts that
// differ (file_io_posix.cc, file_io_win.cc).
#include "pack/file_io.h"

#include "pack/huge_pages.h"

namespace plugseal {

Result<Bytes> readAll(int fd, uint64_t expected, const std::string& path) {
  // One spare byte, so that the read that meets the end needs no growth; a
  // file that grew since it was looked at is still read to its end.
  Bytes data;
  reserveBuffer(data, expected + 1);
  data.resize(expected + 1);
  size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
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
