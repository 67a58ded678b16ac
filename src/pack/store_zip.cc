/*
 * Picks how the store zip is written while the package's archive is made: storeZipTwin builds a
 * sink from the settings of storeZipSinkOptions, or returns a default TwinSink where there are
 * none.
 */
#include "pack/store_zip.h"

#include "platform/file_io.h"

namespace plugseal::pack {

using platform::hiddenFilesCanBeNamed;
using platform::outputDirectoryOf;
using platform::temporaryDirectory;
using zip::ArchiveSink;
using zip::SinkOptions;
using zip::TwinSink;

std::optional<SinkOptions> storeZipSinkOptions(const std::string& path) {
  std::optional<std::string> dir = outputDirectoryOf(path);
  if (!dir || !hiddenFilesCanBeNamed()) return std::nullopt;
  SinkOptions options;
  // With no memory allowance the zip goes to its file from the first byte.
  options.memoryLimit = 0;
  options.writeBackEarly = true;
  options.outputPath = path;
  options.spillDirs = {std::move(*dir), temporaryDirectory()};
  return options;
}

TwinSink storeZipTwin(const std::string& path) {
  std::optional<SinkOptions> options = storeZipSinkOptions(path);
  if (!options) return TwinSink();
  return TwinSink(ArchiveSink(std::move(*options)));
}

}  // namespace plugseal::pack
