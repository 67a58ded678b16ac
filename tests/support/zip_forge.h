#ifndef TESTS_SUPPORT_ZIP_FORGE_H_
#define TESTS_SUPPORT_ZIP_FORGE_H_

// Zip archives built byte by byte for tests, as a well-formed writer makes
// them or with chosen records lying: each field that a reader could be
// fooled by can be set apart from the truth.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/crx_builder.h"

namespace crxtest {

struct ForgedEntry {
  std::string name;
  Bytes contents;
  uint16_t method = 8;     // 8: raw DEFLATE; 0: stored
  bool descriptor = true;  // flag bit 3, and a data descriptor behind the data
  bool descriptorSignature = true;
  bool wideDescriptor = false;  // 8-byte sizes in the data descriptor
  uint16_t moreFlags = 0;       // in both headers
  // Where the records lie; unset, they tell the truth.
  std::optional<std::string> localName;
  std::optional<uint16_t> localFlags;
  std::optional<uint16_t> localMethod;
  std::optional<uint32_t> centralCrc;   // in the central header and the descriptor
  std::optional<uint64_t> centralSize;  // the same, for the uncompressed size
  std::optional<int64_t> offsetShift;   // added to the central header's offset
  std::optional<Bytes> data;            // the data as stored, instead of compressing
  Bytes dataTail;                       // bytes behind the data, counted in its compressed size
  bool listed = true;                   // has a central header
  int extraListings = 0;                // further central headers naming the same local header
  Bytes gapAfter;                       // bytes behind the entry's records
};

struct ForgedZip {
  std::vector<ForgedEntry> entries;
  Bytes before;        // bytes before the first entry
  Bytes comment;       // the end record's comment
  Bytes afterEnd;      // bytes behind the end record, not in the comment
  bool zip64 = false;  // zip64 end records before the end record
};

Bytes forgeZip(const ForgedZip& zip);

// The raw DEFLATE stream of `contents`.
Bytes deflated(const Bytes& contents);

}  // namespace crxtest

#endif  // TESTS_SUPPORT_ZIP_FORGE_H_
