#ifndef PACK_COLLECT_H_
#define PACK_COLLECT_H_

// Collecting a plug-in's files into its archive: the walk of the source
// folder feeding the archive builder, file by file, as each is read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/file_io.h"
#include "pack/pack.h"
#include "pack/result.h"
#include "pack/source_dir.h"
#include "pack/zip.h"

namespace plugseal {

struct CollectRequest {
  const std::string& dir;              // as typed, for messages
  const WalkOptions& walk;             // what never to collect
  std::optional<FileIdentity> output;  // the package file, if it exists
  std::string_view keyText;            // goes into the top-level manifest.json
};

// What the walk saw besides the files it handed to the archive.
struct Collected {
  bool hasManifest = false;
  std::optional<std::string> outputInSource;  // the source file that is the output
  std::vector<PackWarning> warnings;          // in walk order
};

// Walks the source folder and adds every file to `zip`: the top-level
// manifest.json with the key text, files of up to kZipPartBytes whole and
// bigger ones in parts, so that no file is ever held whole. Fails as
// walkDirFiles does.
Result<Collected> collectFiles(const CollectRequest& request, ZipBuilder& zip);

}  // namespace plugseal

#endif  // PACK_COLLECT_H_
