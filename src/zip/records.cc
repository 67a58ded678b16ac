#include "zip/records.h"

#include <algorithm>
#include <optional>

#include "crxcore/utf8.h"

namespace plugseal::zip {
namespace {

using crxcore::appendLe16;
using crxcore::appendLe32;
using crxcore::appendLe64;
using namespace crxcore::zip;

uint32_t cap32(uint64_t value) { return static_cast<uint32_t>(std::min(value, kMax32)); }
uint16_t cap16(uint64_t value) { return static_cast<uint16_t>(std::min(value, kMax16)); }

void appendName(Bytes& out, std::string_view name) {
  crxcore::appendBytes(out, crxcore::asBytes(name));
}

size_t zip64ExtraSize(const CentralEntry& entry) {
  const size_t values = (entry.size >= kMax32) + (entry.compressedSize >= kMax32) +
                        (entry.localHeaderOffset >= kMax32);
  return values == 0 ? 0 : 4 + 8 * values;
}

void appendZip64EndRecord(Bytes& out, const DirectoryEnd& end) {
  appendLe32(out, kZip64EndRecordSignature);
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

}  // namespace

uint16_t zipEntryFlags(std::string_view name) {
  bool utf8Name = false;
  while (!name.empty()) {
    const auto decoded = crxcore::decodeUtf8(name);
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
  appendLe16(out, static_cast<uint16_t>(name.size()));
  appendLe16(out, 0);  // extra field length
  appendName(out, name);
}

size_t localHeaderSize(std::string_view name) { return kLocalHeaderFixedSize + name.size(); }

void appendDataDescriptor(Bytes& out, uint32_t crc, uint64_t compressedSize, uint64_t size) {
  appendLe32(out, kDataDescriptorSignature);
  appendLe32(out, crc);
  if (dataDescriptorSize(compressedSize, size) == 16) {
    appendLe32(out, static_cast<uint32_t>(compressedSize));
    appendLe32(out, static_cast<uint32_t>(size));
  } else {
    appendLe64(out, compressedSize);
    appendLe64(out, size);
  }
}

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
  appendLe16(out, static_cast<uint16_t>(extraSize - 4));
  for (const uint64_t value : {entry.size, entry.compressedSize, entry.localHeaderOffset}) {
    if (value >= kMax32) appendLe64(out, value);
  }
}

size_t centralHeaderSize(const CentralEntry& entry) {
  return kCentralHeaderFixedSize + entry.name.size() + zip64ExtraSize(entry);
}

bool needsZip64End(const DirectoryEnd& end) {
  return end.anyZip64Extra || end.entryCount >= kMax16 || end.directorySize >= kMax32 ||
         end.directoryOffset >= kMax32;
}

void appendDirectoryEnd(Bytes& out, const DirectoryEnd& end) {
  if (needsZip64End(end)) {
    appendZip64EndRecord(out, end);
    appendZip64Locator(out, end.directoryOffset + end.directorySize);
  }
  appendEndRecord(out, end);
}

size_t directoryEndSize(const DirectoryEnd& end) {
  return (needsZip64End(end) ? kZip64EndRecordSize + kZip64LocatorSize : 0) + kEndRecordSize;
}

}  // namespace plugseal::zip
