#ifndef PACK_STORE_ZIP_H_
#define PACK_STORE_ZIP_H_

// The store zip (-zip-out): the package's archive as a zip of its own, for
// upload to a store, whose manifest.json has no "key" member, which stores
// refuse. It is the archive's twin (zip::TwinSink), made as the archive is,
// from the same compressed data.

#include <optional>
#include <string>

#include "zip/archive_sink.h"
#include "zip/twin_sink.h"

namespace plugseal::pack {

// Where the store zip at `path` goes while it is made: into a file without
// a name beside it, which becomes the zip, written to disk as it grows; the
// system's temporary folder when none can be made there. nullopt where the
// zip is not replaced through a rename (a pipe, a device) or such a file
// cannot be named later: the zip is then made at the end from the
// archive's bytes, by reference, and its own.
std::optional<zip::SinkOptions> storeZipSinkOptions(const std::string& path);

// The twin sink for the store zip at `path`, as storeZipSinkOptions says.
zip::TwinSink storeZipTwin(const std::string& path);

}  // namespace plugseal::pack

#endif  // PACK_STORE_ZIP_H_
