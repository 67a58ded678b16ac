#ifndef CRXVERIFY_ZIP_STRUCTURE_H_
#define CRXVERIFY_ZIP_STRUCTURE_H_

// The records of a zip archive as the verifier reads them: the end records,
// central directory headers and local file headers, each from bytes already
// in hand. Failures name the archive ("归档不是合法的 zip: ...") or the entry
// ("归档条目 "NAME" ..."), and are of the bad-format kind.

#include <cstdint>
#include <optional>
#include <string_view>

#include "crxcore/bytes.h"
#include "crxcore/result.h"
#include "crxcore/zip_format.h"

namespace crxverify::zip {

using crxcore::ByteView;
using crxcore::zip::CentralEntry;

// Where the central directory lies and what it holds, by the end records.
struct ArchiveEnd {
  uint64_t entryCount = 0;
  uint64_t directoryOffset = 0;
  uint64_t directorySize = 0;
  uint64_t recordsAt = 0;  // where the end records begin: the zip64 ones, if any
};

// How many bytes at the end of an archive hold its end records, whatever
// its comment: read them and give them to readArchiveEnd.
inline constexpr uint64_t kEndRecordsReach = crxcore::zip::kMax16 + crxcore::zip::kEndRecordSize +
                                             crxcore::zip::kZip64LocatorSize +
                                             crxcore::zip::kZip64EndRecordSize;

// Reads the end records from `tail`, the last bytes of an archive of
// `archiveSize` bytes (at least its last kEndRecordsReach). The end record
// is the last one whose comment reaches the end of the archive; zip64
// records, when its locator is there, lie right before it; the central
// directory ends right where they begin. One disk only; the 16- and 32-bit
// fields agree with the zip64 ones, or are at their maximum.
Result<ArchiveEnd> readArchiveEnd(ByteView tail, uint64_t archiveSize);

// The central directory header at the front of `bytes`, and in `length` how
// many bytes it takes; nullopt when it does not read (wrong signature, cut
// off, a capped field without its zip64 value).
std::optional<CentralEntry> readCentralEntry(ByteView bytes, size_t& length);

// A local file header, its name and extra field.
struct LocalHeader {
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  bool zip64 = false;  // it has a zip64 extra field
  std::string_view name;
};

// The length of the local header whose 30 fixed bytes are `fixed`, name
// and extra field included; nullopt when its signature is wrong.
std::optional<size_t> localHeaderLength(ByteView fixed);

// The local header in `bytes`, which holds exactly localHeaderLength bytes;
// nullopt when its zip64 extra field does not read.
std::optional<LocalHeader> readLocalHeader(ByteView bytes);

Failure badArchive(std::string_view detail);
Failure badEntry(std::string_view name, std::string_view detail);

}  // namespace crxverify::zip

#endif  // CRXVERIFY_ZIP_STRUCTURE_H_
