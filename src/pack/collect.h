#ifndef PACK_COLLECT_H_
#define PACK_COLLECT_H_

// Collecting a plug-in's files into its archive: the walk of the source
// folder feeding the archive builder, file by file, as each is read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crxcore/result.h"
#include "pack/release_manifest.h"
#include "pack/source_dir.h"
#include "pack/warning.h"
#include "platform/file_io.h"
#include "zip/writer.h"

namespace plugseal::pack {

struct CollectRequest {
  const std::string& dir;   // as typed, for messages
  const WalkOptions& walk;  // what never to collect
  // The files the run writes that exist already, in the order of their
  // options; none of them may be a source file.
  std::vector<std::optional<platform::FileIdentity>> outputs;
  std::string_view keyText;  // goes into the top-level manifest.json
  std::string_view version;  // so does this as "version", unless empty
  bool keepRelease = false;  // keep what an update is judged by (Collected::release)
  // The archive has a twin for the store zip, whose manifest.json, when it
  // is a JSON object, is without the "key" member (storeManifestChanges).
  bool storeTwin = false;
};

// A source file that is also one of the outputs.
struct OutputInSource {
  size_t output = 0;  // its index in CollectRequest::outputs
  std::string path;   // the source file, as the walk formed its path
};

// What the walk saw besides the files it handed to the archive.
struct Collected {
  bool hasManifest = false;
  std::string manifestPath;
  bool manifestIsObject = false;               // and so took the key
  std::optional<std::string> manifestNotJson;  // why it does not read as JSON
  std::optional<std::string> manifestVersion;  // its string "version", as packed
  // Its release members as packed, when asked for and it is a JSON object.
  std::optional<ReleaseManifest> release;
  std::optional<OutputInSource> outputInSource;  // the first in walk order
  std::vector<PackWarning> warnings;             // in walk order
};

// Walks the source folder and adds every file to `zip`: the top-level
// manifest.json with the key text (and version), and with the store's
// changes for the twin when one is asked for, files of up to
// kZipPartBytes whole and bigger ones in parts, so that no file is ever held
// whole. Warns about packed private keys, version-control folders and
// other folders whose names begin with ".", about the manifest
// (checkManifest) once every file is known, and then about each exclusion
// pattern that matched no file or folder the walk met. Fails as
// walkDirFiles does.
Result<Collected> collectFiles(const CollectRequest& request, zip::ZipBuilder& zip);

}  // namespace plugseal::pack

#endif  // PACK_COLLECT_H_
