// What file_io offers alike on every system, built on the parts that
// differ (file_io_posix.cc, file_io_win.cc).
#include "pack/file_io.h"

namespace plugseal {

Result<void> writeFile(const std::string& path, std::span<const ByteView> parts, mode_t mode) {
  return writeFile(path, parts, FileRange{}, mode);
}

Result<void> writeFile(const std::string& path, std::span<const ByteView> parts, FileRange tail,
                       mode_t mode) {
  const OutputFile file{path, {parts.begin(), parts.end()}, tail, mode};
  return writeFiles({&file, 1});
}

}  // namespace plugseal
