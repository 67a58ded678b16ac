#include "tests/support/source_files.h"

#include "pack/source_dir.h"

namespace testing_support {

plugseal::Result<ZipFiles> readDirFiles(const std::string& dir) {
  ZipFiles files;
  const auto walked =
      plugseal::pack::walkDirFiles(dir, {}, [&](const plugseal::pack::SourceFile& file) {
        auto contents = plugseal::platform::readAll(file.fd, file.size, file.path);
        if (!contents) return plugseal::Result<void>(contents.error());
        files.emplace(file.key, std::move(*contents));
        return plugseal::Result<void>();
      });
  if (!walked) return walked.error();
  return files;
}

}  // namespace testing_support
