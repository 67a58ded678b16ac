#ifndef CRXCORE_ZIP_FORMAT_H_
#define CRXCORE_ZIP_FORMAT_H_

// The zip format's record signatures, flags, versions and limits (PKWARE
// APPNOTE), shared by the archive writer and the archive checker.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace crxcore::zip {

inline constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
inline constexpr uint32_t kEndRecordSignature = 0x06054B50;

inline constexpr uint16_t kEncryptedFlag = 0x0001;
inline constexpr uint16_t kDataDescriptorFlag = 0x0008;  // CRC and sizes follow the data
inline constexpr uint16_t kUtf8NameFlag = 0x0800;

inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kDeflate = 8;

inline constexpr uint16_t kVersion20 = 20;
inline constexpr uint16_t kVersionZip64 = 45;
inline constexpr uint16_t kZip64ExtraId = 0x0001;

// A 16- or 32-bit field at its maximum stands for a value kept elsewhere
// (the zip64 extra field or end record).
inline constexpr uint64_t kMax16 = 0xFFFF;
inline constexpr uint64_t kMax32 = 0xFFFFFFFF;
// The widest name the 16-bit name-length fields can hold.
inline constexpr size_t kMaxNameLength = 0xFFFF;

inline constexpr size_t kLocalHeaderFixedSize = 30;
inline constexpr size_t kCentralHeaderFixedSize = 46;
inline constexpr size_t kZip64EndRecordSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;
inline constexpr size_t kEndRecordSize = 22;

// What a central directory header records of one entry, with the true
// values where the header holds capped ones.
struct CentralEntry {
  std::string_view name;
  uint16_t flags = 0;
  uint16_t method = kDeflate;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t localHeaderOffset = 0;
};

// What the end records say of the central directory.
struct DirectoryEnd {
  uint64_t entryCount = 0;
  uint64_t directorySize = 0;
  uint64_t directoryOffset = 0;
  bool anyZip64Extra = false;  // some central header carries a zip64 extra field
};

}  // namespace crxcore::zip

#endif  // CRXCORE_ZIP_FORMAT_H_
