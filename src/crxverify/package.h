#ifndef CRXVERIFY_PACKAGE_H_
#define CRXVERIFY_PACKAGE_H_

// The preamble of a CRX3 package: "Cr24", the version 3 and the header
// length H, each unsigned 32-bit little-endian; H header bytes follow, then
// the archive.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crxverify/crxverify.h"

namespace crxverify {

inline constexpr std::string_view kCrxMagic = "Cr24";
inline constexpr uint32_t kCrxVersion = 3;
inline constexpr size_t kPreambleSize = 12;

uint32_t readLe32(ByteView bytes);

// H for a package held as `head` followed by an archive of `archiveSize`
// bytes, where `head` must be exactly the preamble and the header. Fails
// with "不是有效的 crx3 文件", "仅支持 crx3" or "crx 头长度非法".
Result<uint32_t> checkPreamble(ByteView head, uint64_t archiveSize);

// A package in one buffer, split where its header length says the archive
// begins. When that length is out of range the whole package is the head,
// so that checkPreamble reports it.
struct PackageSplit {
  ByteView head;
  ByteView archive;
};
PackageSplit splitAtArchive(ByteView package);

}  // namespace crxverify

#endif  // CRXVERIFY_PACKAGE_H_
