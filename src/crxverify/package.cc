/*
 * Splits a package where its archive begins and judges the preamble. splitAtArchive only cuts;
 * checkPreamble applies the rules to the head it gives, so a bad length is reported there.
 */
#include "crxverify/package.h"

#include <algorithm>

namespace crxverify {
// Reads without a bounds check: the caller must pass at least four bytes.
uint32_t readLe32(ByteView bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

Result<uint32_t> checkPreamble(ByteView head, uint64_t archiveSize) {
  const uint64_t total = uint64_t{head.size()} + archiveSize;
  if (total < kPreambleSize || head.size() < kPreambleSize ||
      !std::equal(kCrxMagic.begin(), kCrxMagic.end(), head.begin())) {
    return fail("不是有效的 crx3 文件");
  }
  if (readLe32(head.subspan(4)) != kCrxVersion) return fail("仅支持 crx3");
  const uint32_t headerLength = readLe32(head.subspan(8));
  // Sums are 64-bit, so a length near 2^32 cannot wrap. At least one archive byte must follow: a
  // length of 100 needs a head of 112 bytes and a total of at least 113.
  if (headerLength == 0 || kPreambleSize + uint64_t{headerLength} >= total ||
      kPreambleSize + uint64_t{headerLength} != head.size()) {
    return fail("crx 头长度非法");
  }
  return headerLength;
}

PackageSplit splitAtArchive(ByteView package) {
  size_t headSize = package.size();
  if (package.size() >= kPreambleSize) {
    const uint64_t end = kPreambleSize + uint64_t{readLe32(package.subspan(8))};
    if (end < package.size()) headSize = static_cast<size_t>(end);
  }
  return {package.first(headSize), package.subspan(headSize)};
}

}  // namespace crxverify
