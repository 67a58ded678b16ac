/*
 * Writes zip records field by field into one growing byte string: for each entry a local header,
 * the data and an optional descriptor, then the central directory and the end records. The central
 * headers are collected in a second string during the same pass, because they repeat sizes and
 * offsets known only once an entry is placed. Overrides replace single fields, and the remaining
 * fields follow from the bytes really written.
 */
#include "tests/support/zip_forge.h"

#include <libdeflate.h>
#include <zlib.h>

namespace crxtest {
namespace {

Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes le64(uint64_t v) { return join({le32(static_cast<uint32_t>(v)), le32(v >> 32)}); }

uint32_t crcOf(const Bytes& data) {
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// What an entry's later records repeat about it, with the overrides for CRC-32 and size already
// applied.
struct Placed {
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint16_t flags = 0;
};

// The sum of offset and shift is unsigned and cut to 32 bits, so a negative shift wraps: offset 0
// with shift -1 is written as 0xFFFFFFFF.
Bytes centralHeader(const ForgedEntry& e, const Placed& p) {
  return join({le32(0x02014B50), le16(20), le16(20), le16(p.flags), le16(e.method), le32(0),
               le32(p.crc), le32(static_cast<uint32_t>(p.compressedSize)),
               le32(static_cast<uint32_t>(p.size)), le16(static_cast<uint16_t>(e.name.size())),
               le16(0), le16(0), le16(0), le16(0), le32(0),
               le32(static_cast<uint32_t>(p.offset + e.offsetShift.value_or(0))), text(e.name)});
}

}  // namespace

Bytes deflated(const Bytes& contents) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  // The bound is the worst case for this input, so compression always fits; resize then cuts the
  // buffer to the real length.
  Bytes out(libdeflate_deflate_compress_bound(compressor, contents.size()));
  out.resize(libdeflate_deflate_compress(compressor, contents.data(), contents.size(), out.data(),
                                         out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

Bytes forgeZip(const ForgedZip& zip) {
  Bytes archive = zip.before;
  Bytes directory;
  uint64_t listed = 0;
  for (const ForgedEntry& e : zip.entries) {
    Placed p;
    p.flags = static_cast<uint16_t>((e.descriptor ? 0x0008 : 0) | e.moreFlags);
    p.crc = e.centralCrc.value_or(crcOf(e.contents));
    p.size = e.centralSize.value_or(e.contents.size());
    // Given data wins over compression, and a method other than 8 stores the contents as they are.
    // The tail is joined before the size is taken, so it counts as compressed data.
    const Bytes data =
        join({e.data.value_or(e.method == 8 ? deflated(e.contents) : e.contents), e.dataTail});
    p.compressedSize = data.size();
    p.offset = archive.size();
    const std::string localName = e.localName.value_or(e.name);
    // With a descriptor the local CRC-32 and sizes are zero, and the real values follow the data.
    const Bytes localSizes = e.descriptor
                                 ? join({le32(0), le32(0), le32(0)})
                                 : join({le32(p.crc), le32(static_cast<uint32_t>(p.compressedSize)),
                                         le32(static_cast<uint32_t>(p.size))});
    archive = join({archive, le32(0x04034B50), le16(20), le16(e.localFlags.value_or(p.flags)),
                    le16(e.localMethod.value_or(e.method)), le32(0), localSizes,
                    le16(static_cast<uint16_t>(localName.size())), le16(0), text(localName), data});
    if (e.descriptor) {
      const Bytes sizes = e.wideDescriptor ? join({le64(p.compressedSize), le64(p.size)})
                                           : join({le32(static_cast<uint32_t>(p.compressedSize)),
                                                   le32(static_cast<uint32_t>(p.size))});
      archive =
          join({archive, e.descriptorSignature ? le32(0x08074B50) : Bytes{}, le32(p.crc), sizes});
    }
    archive = join({archive, e.gapAfter});
    if (!e.listed) continue;
    // The bound is inclusive: 0 extra listings write one central header, 2 write three, all with
    // the same offset.
    for (int i = 0; i <= e.extraListings; ++i) {
      directory = join({directory, centralHeader(e, p)});
      ++listed;
    }
  }
  const uint64_t directoryAt = archive.size();
  archive = join({archive, directory});
  if (zip.zip64) {
    const uint64_t recordAt = archive.size();
    // 44 is the record's length after its first 12 bytes (signature and this field). The locator
    // behind it points back to `recordAt`.
    archive = join({archive, le32(0x06064B50), le64(44), le16(45), le16(45), le32(0), le32(0),
                    le64(listed), le64(listed), le64(directory.size()), le64(directoryAt),
                    le32(0x07064B50), le32(0), le64(recordAt), le32(1)});
  }
  // Counts are cut to 16 bits, so 65536 listings would show as 0. The comment length leaves out
  // `afterEnd`.
  return join({archive, le32(0x06054B50), le16(0), le16(0), le16(static_cast<uint16_t>(listed)),
               le16(static_cast<uint16_t>(listed)), le32(static_cast<uint32_t>(directory.size())),
               le32(static_cast<uint32_t>(directoryAt)),
               le16(static_cast<uint16_t>(zip.comment.size())), zip.comment, zip.afterEnd});
}

}  // namespace crxtest
