/*
 * Writes the records of a zip archive to the end of a byte buffer and computes their sizes in
 * advance. The caller appends a local header, the compressed data and a data descriptor for each
 * entry, then the central headers, then the directory end. The size functions let it work out
 * offsets and allocate before writing, so each must agree byte for byte with its append function.
 * A value too large for its classic field is capped to all ones there, and the real one goes into
 * a zip64 extra field or end record.
 */
#include "plugseal/zip_records.h"

#include <algorithm>
#include <optional>

namespace plugseal {
namespace {

// The first two bytes of each signature are "PK" once stored low byte first: 0x04034B50 becomes 50
// 4B 03 04.
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;

constexpr uint16_t kDataDescriptorFlag = 0x0008;
constexpr uint16_t kUtf8NameFlag = 0x0800;
constexpr uint16_t kDeflate = 8;
constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kZip64ExtraId = 0x0001;

// These are both the largest field values and the zip64 markers, which is why the central
// directory tests use >= : a real value equal to the marker would be misread.
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint64_t kMax16 = 0xFFFF;

// Each is the sum of the fixed fields its append function writes; the end record, for example, is
// 4 + 4*2 + 2*4 + 2 = 22. Adding a field means changing both places.
constexpr size_t kLocalHeaderFixedSize = 30;
constexpr size_t kCentralHeaderFixedSize = 46;
constexpr size_t kZip64EndRecordSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kEndRecordSize = 22;

// Caps where a plain cast would wrap: 5 GiB gives 0xFFFFFFFF, not a believable 1 GiB.
uint32_t cap32(uint64_t value) { return static_cast<uint32_t>(std::min(value, kMax32)); }
uint16_t cap16(uint64_t value) { return static_cast<uint16_t>(std::min(value, kMax16)); }

void appendName(Bytes& out, std::string_view name) {
  out.insert(out.end(), name.begin(), name.end());
}

// The code point at the front of `text` and its length in bytes, or nullopt
// when the front is not valid UTF-8 (bad or missing continuation byte,
// overlong form, surrogate, beyond U+10FFFF).
std::optional<std::pair<char32_t, size_t>> decodeUtf8(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  // Reads the first byte unchecked, so `text` must not be empty; the loop in zipEntryFlags ensures
  // that.
  const uint8_t lead = byte(0);
  if (lead < 0x80) return std::pair<char32_t, size_t>{lead, 1};
  size_t length = 0;
  char32_t smallest = 0;
  char32_t point = 0;
  // The lead byte gives the length, its payload bits and the smallest point that needs this
  // length. For C3 A9, the lead leaves 3, and (3 << 6) | 0x29 gives U+00E9.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, smallest = 0x80, point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, smallest = 0x800, point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, smallest = 0x10000, point = lead & 0x07;
  } else {
    // A continuation byte at the front, such as 0x80, or a lead from 0xF8 up ends here.
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    point = (point << 6) | (byte(i) & 0x3F);
  }
  // The smallest point catches overlong forms: C0 AF decodes to 0x2F, which is below 0x80 and
  // should have been one byte.
  if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair{point, length};
}

// Four bytes of ID and length, then eight for each value that does not fit. A 5 GiB entry
// compressed to 1 GiB at offset 0 needs one value, so 12 bytes.
size_t zip64ExtraSize(const CentralEntry& entry) {
  const size_t values = (entry.size >= kMax32) + (entry.compressedSize >= kMax32) +
                        (entry.localHeaderOffset >= kMax32);
  return values == 0 ? 0 : 4 + 8 * values;
}

}  // namespace

// "a.txt" gives 0x0008 and "é.txt" in UTF-8 gives 0x0808. One invalid sequence anywhere drops the
// UTF-8 flag, even after valid non-ASCII characters.
uint16_t zipEntryFlags(std::string_view name) {
  bool utf8Name = false;
  while (!name.empty()) {
    const auto decoded = decodeUtf8(name);
    if (!decoded) return kDataDescriptorFlag;  // stored as plain bytes
    const auto [point, length] = *decoded;
    // Readers that fall back to a legacy code page show "\" and "~" as other
    // characters (Shift JIS: yen sign, overline), so only printable ASCII
    // without them is safe unflagged.
    if (point < 0x20 || point > 0x7D || point == '\\') utf8Name = true;
    name.remove_prefix(length);
  }
  return utf8Name ? kDataDescriptorFlag | kUtf8NameFlag : kDataDescriptorFlag;
}

void appendLocalHeader(Bytes& out, std::string_view name, uint16_t flags) {
  appendLe32(out, kLocalHeaderSignature);
  appendLe16(out, kVersion20);
  appendLe16(out, flags);
  appendLe16(out, kDeflate);
  appendLe16(out, 0);  // time
  appendLe16(out, 0);  // date
  appendLe32(out, 0);  // CRC-32, in the data descriptor
  appendLe32(out, 0);  // compressed size, likewise
  appendLe32(out, 0);  // size, likewise
  // The cast loses nothing for names up to 65,535 bytes, a limit ZipBuilder::finish checks before
  // it assembles the archive.
  appendLe16(out, static_cast<uint16_t>(name.size()));
  appendLe16(out, 0);  // extra field length
  appendName(out, name);
}

size_t localHeaderSize(std::string_view name) { return kLocalHeaderFixedSize + name.size(); }

void appendDataDescriptor(Bytes& out, uint32_t crc, uint64_t compressedSize, uint64_t size) {
  appendLe32(out, kDataDescriptorSignature);
  appendLe32(out, crc);
  // Asks the size function instead of repeating its test, so the bytes written match the offsets
  // computed from it.
  if (dataDescriptorSize(compressedSize, size) == 16) {
    appendLe32(out, static_cast<uint32_t>(compressedSize));
    appendLe32(out, static_cast<uint32_t>(size));
  } else {
    appendLe64(out, compressedSize);
    appendLe64(out, size);
  }
}

// Signature and CRC take 8 bytes, and the two sizes take 4 or 8 each. Both widen together, even if
// just one is too large.
size_t dataDescriptorSize(uint64_t compressedSize, uint64_t size) {
  return compressedSize > kMax32 || size > kMax32 ? 24 : 16;
}

bool needsZip64Extra(const CentralEntry& entry) { return zip64ExtraSize(entry) != 0; }

void appendCentralHeader(Bytes& out, const CentralEntry& entry) {
  const size_t extraSize = zip64ExtraSize(entry);
  appendLe32(out, kCentralHeaderSignature);
  appendLe16(out, kVersion20);  // made by: host system 0, version 2.0
  appendLe16(out, extraSize == 0 ? kVersion20 : kVersionZip64);
  appendLe16(out, entry.flags);
  appendLe16(out, kDeflate);
  appendLe16(out, 0);  // time
  appendLe16(out, 0);  // date
  appendLe32(out, entry.crc);
  appendLe32(out, cap32(entry.compressedSize));
  appendLe32(out, cap32(entry.size));
  appendLe16(out, static_cast<uint16_t>(entry.name.size()));
  appendLe16(out, static_cast<uint16_t>(extraSize));
  appendLe16(out, 0);  // comment length
  appendLe16(out, 0);  // disk number start
  appendLe16(out, 0);  // internal attributes
  appendLe32(out, 0);  // external attributes
  appendLe32(out, cap32(entry.localHeaderOffset));
  appendName(out, entry.name);
  if (extraSize == 0) return;
  appendLe16(out, kZip64ExtraId);
  // The length field leaves out the four bytes of ID and length.
  appendLe16(out, static_cast<uint16_t>(extraSize - 4));
  // The format fixes this order, and a reader finds the values present by which header fields hold
  // the marker. The test must match zip64ExtraSize.
  for (const uint64_t value : {entry.size, entry.compressedSize, entry.localHeaderOffset}) {
    if (value >= kMax32) appendLe64(out, value);
  }
}

size_t centralHeaderSize(const CentralEntry& entry) {
  return kCentralHeaderFixedSize + entry.name.size() + zip64ExtraSize(entry);
}

// 65,534 entries still fit the classic record; 65,535 equals the marker and needs zip64. One entry
// with an extra field is enough as well.
bool needsZip64End(const DirectoryEnd& end) {
  return end.anyZip64Extra || end.entryCount >= kMax16 || end.directorySize >= kMax32 ||
         end.directoryOffset >= kMax32;
}

void appendZip64EndRecord(Bytes& out, const DirectoryEnd& end) {
  appendLe32(out, kZip64EndRecordSignature);
  // The signature and this field itself are not counted: 56 - 12 = 44.
  appendLe64(out, kZip64EndRecordSize - 12);  // the rest of the record
  appendLe16(out, kVersionZip64);             // made by
  appendLe16(out, kVersionZip64);             // needed
  appendLe32(out, 0);                         // this disk
  appendLe32(out, 0);                         // disk of the central directory
  appendLe64(out, end.entryCount);            // on this disk
  appendLe64(out, end.entryCount);            // in total
  appendLe64(out, end.directorySize);
  appendLe64(out, end.directoryOffset);
}

void appendZip64Locator(Bytes& out, uint64_t zip64EndRecordOffset) {
  appendLe32(out, kZip64LocatorSignature);
  appendLe32(out, 0);  // disk of the zip64 end record
  appendLe64(out, zip64EndRecordOffset);
  appendLe32(out, 1);  // total number of disks
}

void appendEndRecord(Bytes& out, const DirectoryEnd& end) {
  appendLe32(out, kEndRecordSignature);
  appendLe16(out, 0);  // this disk
  appendLe16(out, 0);  // disk of the central directory
  appendLe16(out, cap16(end.entryCount));
  appendLe16(out, cap16(end.entryCount));
  appendLe32(out, cap32(end.directorySize));
  appendLe32(out, cap32(end.directoryOffset));
  appendLe16(out, 0);  // comment length
}

void appendDirectoryEnd(Bytes& out, const DirectoryEnd& end) {
  if (needsZip64End(end)) {
    appendZip64EndRecord(out, end);
    // The zip64 end record starts right after the central directory: with the directory at 1000
    // and 200 bytes long, the locator points to 1200. Offsets count from the start of the archive.
    appendZip64Locator(out, end.directoryOffset + end.directorySize);
  }
  appendEndRecord(out, end);
}

// 22 bytes in the classic case, 56 + 20 + 22 = 98 with zip64.
size_t directoryEndSize(const DirectoryEnd& end) {
  return (needsZip64End(end) ? kZip64EndRecordSize + kZip64LocatorSize : 0) + kEndRecordSize;
}

}  // namespace plugseal
