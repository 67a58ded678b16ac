/*
 * Gathers a folder's files into one map by giving walkDirFiles a callback that stores each file as
 * it is handed over. The first error, from a read or from the walk, is returned in place of the
 * map.
 */
#include "tests/support/source_files.h"

#include "pack/source_dir.h"

namespace testing_support {

plugseal::Result<ZipFiles> readDirFiles(const std::string& dir, bool readAhead) {
  ZipFiles files;
  plugseal::pack::WalkOptions options;
  options.readAhead = readAhead;
  const auto walked =
      plugseal::pack::walkDirFiles(dir, options, [&](const plugseal::pack::SourceFile& file) {
        // Contents that the walk has already read are copied; otherwise the descriptor is read
        // here.
        if (file.contents) {
          files.emplace(file.key,
                        std::vector<uint8_t>(file.contents->begin(), file.contents->end()));
          return plugseal::Result<void>();
        }
        auto contents = plugseal::platform::readAll(file.fd, file.size, file.path);
        if (!contents) return plugseal::Result<void>(contents.error());
        files.emplace(file.key, std::move(*contents));
        return plugseal::Result<void>();
      });
  if (!walked) return walked.error();
  return files;
}

}  // namespace testing_support
