#ifndef ZIP_RECORDS_H_
#define ZIP_RECORDS_H_

// The fixed-layout records of a zip archive (PKWARE APPNOTE), each written
// from plain numbers so that values at the 16- and 32-bit limits can be
// checked without building archives that large. All integers little-endian.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crxcore/result.h"
#include "crxcore/zip_format.h"

namespace plugseal::zip {

using crxcore::zip::CentralEntry;
using crxcore::zip::DirectoryEnd;

// Bit 3 (sizes and CRC in the data descriptor) always; bit 11 (name is
// UTF-8) when `name` is valid UTF-8 with a character outside U+0020 to
// U+007D, or a "\".
uint16_t zipEntryFlags(std::string_view name);

// Local file header and name: 30 + name bytes, with CRC, sizes, time and
// date all 0 and no extra field. REQUIRES: name.size() <= zip::kMaxNameLength.
void appendLocalHeader(Bytes& out, std::string_view name, uint16_t flags);
size_t localHeaderSize(std::string_view name);

// Data descriptor: 16 bytes, or 24 with 8-byte sizes when either size is
// 2^32 or more.
void appendDataDescriptor(Bytes& out, uint32_t crc, uint64_t compressedSize, uint64_t size);
size_t dataDescriptorSize(uint64_t compressedSize, uint64_t size);

// True when a size or the offset reaches 0xFFFFFFFF and so needs the zip64
// extra field for its true value.
bool needsZip64Extra(const CentralEntry& entry);

// Central directory header, name and, when needed, the zip64 extra field
// holding exactly the values that reach 0xFFFFFFFF (size, compressed size,
// offset, in that order); the 32-bit fields hold the capped values.
void appendCentralHeader(Bytes& out, const CentralEntry& entry);
size_t centralHeaderSize(const CentralEntry& entry);

// True when the zip64 end record and locator go before the end record.
bool needsZip64End(const DirectoryEnd& end);

// Everything after the central directory: the zip64 end of central
// directory record (56 bytes) and locator (20 bytes) when needed, then the
// end of central directory record (22 bytes) with its values capped.
void appendDirectoryEnd(Bytes& out, const DirectoryEnd& end);
size_t directoryEndSize(const DirectoryEnd& end);

}  // namespace plugseal::zip

#endif  // ZIP_RECORDS_H_
