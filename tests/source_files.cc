/*
 * Moves each file the directory walk hands over into a map under its key; a failed walk gives its
 * error, not a partial map.
 */
#include "tests/source_files.h"

#include "pack/source_dir.h"

namespace testing_support {

plugseal::Result<plugseal::ZipFiles> readDirFiles(const std::string& dir) {
  plugseal::ZipFiles files;
  const auto walked = plugseal::walkDirFiles(dir, {}, [&](plugseal::SourceFile file) {
    files.emplace(std::move(file.key), std::move(file.contents));
  });
  if (!walked) return walked.error();
  return files;
}

}  // namespace testing_support
