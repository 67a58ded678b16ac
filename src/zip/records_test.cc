/*
 * Checks the zip record writers byte by byte, without building an archive. Small records are
 * compared with complete expected byte strings; larger or varied ones are read back field by field
 * with le at their fixed offsets. The tables concentrate on values just below, at and above the
 * 16- and 32-bit limits, where the layout changes, and the size functions are checked against the
 * lengths really written.
 */
#include "zip/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plugseal::zip {
namespace {

// The largest 32-bit value. In the central and end records it also stands for "see the zip64
// value", so a true value equal to it needs zip64 as well.
constexpr uint64_t kMax32 = 0xFFFFFFFF;
// 2^32, the first value that does not fit 32 bits.
constexpr uint64_t k4Gi = 0x100000000;

// Reads a little-endian integer of up to 8 bytes, from its highest byte down: 78 56 34 12 gives
// 0x12345678. at() throws on a record that is too short, so the test fails instead of reading past
// the end.
uint64_t le(const Bytes& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | bytes.at(at + i);
  return value;
}

// 0x0008 is bit 3 alone, 0x0808 adds bit 11. One malformed sequence clears bit 11 for the whole
// name, even after characters that call for it, as in the last rows.
TEST(ZipEntryFlags, Utf8BitByNameRule) {
  const std::pair<std::string_view, uint16_t> cases[] = {
      {"", 0x0008},
      {"manifest.json", 0x0008},
      {"_locales/en/messages.json", 0x0008},
      {"a-b_c.d/E 1}{|", 0x0008},  // U+0020 and U+007D are the edges of plain
      {"~", 0x0808},
      {"a\\b", 0x0808},
      {"a\x7F", 0x0808},  // DEL
      {"a\x01", 0x0808},
      {"tab\there", 0x0808},
      {"_locales/zh_CN/说明.txt", 0x0808},
      {"caf\xC3\xA9", 0x0808},
      {"\xF0\x9F\x98\x80.png", 0x0808},  // 4-byte sequence
      {"\xEF\xBF\xBD", 0x0808},          // U+FFFD itself is valid
      {"\xF4\x8F\xBF\xBF", 0x0808},      // U+10FFFF
      // Not valid UTF-8: stored as bytes, without the bit.
      {"\xFF", 0x0008},
      {"a\x80", 0x0008},
      {"\xC0\xAF", 0x0008},          // overlong "/"
      {"\xE0\x80\xAF", 0x0008},      // overlong, three bytes
      {"\xED\xA0\x80", 0x0008},      // surrogate
      {"\xF4\x90\x80\x80", 0x0008},  // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0x0008},
      {"\xE8\xAF", 0x0008},   // cut short
      {"说明\xE8", 0x0008},   // valid characters, then a cut-short one
      {"~\xC3\x28", 0x0008},  // bad continuation byte
  };
  for (const auto& [name, flags] : cases) {
    // PrintToString escapes the unprintable bytes, which keeps the failure message readable.
    EXPECT_EQ(zipEntryFlags(name), flags) << testing::PrintToString(std::string(name));
  }
}

// 30 fixed bytes and the 4 of the name make 34.
TEST(ZipRecords, LocalHeaderBytes) {
  Bytes out;
  appendLocalHeader(out, "a.js", 0x0808);
  const Bytes expected = {0x50, 0x4B, 0x03, 0x04, 20, 0, 0x08, 0x08, 8,   0,  0, 0,
                          0,    0,    0,    0,    0,  0, 0,    0,    0,   0,  0, 0,
                          0,    0,    4,    0,    0,  0, 'a',  '.',  'j', 's'};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(localHeaderSize("a.js"), expected.size());

  const std::string longest(crxcore::zip::kMaxNameLength, 'n');
  out.clear();
  appendLocalHeader(out, longest, 0x0008);
  // Offset 26 holds the name length; the longest name allowed fills its 16 bits exactly.
  EXPECT_EQ(le(out, 26, 2), 0xFFFF);
  EXPECT_EQ(out.size(), localHeaderSize(longest));
}

TEST(ZipRecords, DataDescriptor) {
  Bytes out;
  appendDataDescriptor(out, 0x12345678, 10, 20);
  EXPECT_EQ(out, (Bytes{0x50, 0x4B, 0x07, 0x08, 0x78, 0x56, 0x34, 0x12, 10, 0, 0, 0, 20, 0, 0, 0}));

  struct Case {
    uint64_t compressedSize, size;
    size_t length;
  };
  // The long form starts above 0xFFFFFFFF, not at it, unlike the zip64 extra field of the central
  // header: a descriptor has no marker value, so 0xFFFFFFFF is simply a size.
  const Case cases[] = {
      {kMax32, 5, 16},  // 0xFFFFFFFF still fits the short form
      {5, kMax32, 16}, {kMax32, kMax32, 16},       {k4Gi, 5, 24},
      {5, k4Gi, 24},   {k4Gi + 7, 1ULL << 40, 24},
  };
  for (const Case& c : cases) {
    out.clear();
    appendDataDescriptor(out, 0xCAFEF00D, c.compressedSize, c.size);
    // Signature and CRC take 8 bytes and the two sizes follow, so the second size is at 12 in the
    // short form and at 16 in the long one.
    const size_t width = c.length == 16 ? 4 : 8;
    EXPECT_EQ(out.size(), c.length) << c.compressedSize << " " << c.size;
    EXPECT_EQ(dataDescriptorSize(c.compressedSize, c.size), c.length);
    EXPECT_EQ(le(out, 0, 4), 0x08074B50);
    EXPECT_EQ(le(out, 4, 4), 0xCAFEF00D);
    EXPECT_EQ(le(out, 8, width), c.compressedSize);
    EXPECT_EQ(le(out, 8 + width, width), c.size);
  }
}

// The CRC, sizes and offset have differing bytes, so swapped fields or a wrong byte order would
// show. 46 fixed bytes and the name make 50.
TEST(ZipRecords, CentralHeaderBytes) {
  Bytes out;
  appendCentralHeader(out, {.name = "a.js",
                            .flags = 0x0008,
                            .crc = 0x11223344,
                            .compressedSize = 0x0506,
                            .size = 0x0708,
                            .localHeaderOffset = 0x0A0B0C0D});
  const Bytes expected = {0x50, 0x4B, 0x01, 0x02, 20,   0,    20,   0,    0x08, 0,   8,  0,    0,
                          0,    0,    0,    0x44, 0x33, 0x22, 0x11, 0x06, 5,    0,   0,  0x08, 7,
                          0,    0,    4,    0,    0,    0,    0,    0,    0,    0,   0,  0,    0,
                          0,    0,    0,    0x0D, 0x0C, 0x0B, 0x0A, 'a',  '.',  'j', 's'};
  EXPECT_EQ(out, expected);
}

TEST(ZipRecords, CentralHeaderZip64Extra) {
  struct Case {
    uint64_t compressedSize, size, offset;
    std::vector<uint64_t> extra;  // the values the zip64 extra field must hold
  };
  // Rows give compressed size before size, but the extra field stores size first. Values that fit
  // are left out rather than written as 0: {k4Gi + 1, 7, kMax32} stores the compressed size and
  // the offset, 4 + 2 * 8 = 20 bytes.
  const Case cases[] = {
      {1, 2, 3, {}},
      {kMax32 - 1, kMax32 - 1, kMax32 - 1, {}},
      {5, kMax32, 3, {kMax32}},
      {kMax32, 5, 3, {kMax32}},
      {5, 6, kMax32, {kMax32}},
      {k4Gi + 1, 7, kMax32, {k4Gi + 1, kMax32}},
      {1ULL << 33, 1ULL << 40, k4Gi, {1ULL << 40, 1ULL << 33, k4Gi}},  // size, compressed, offset
  };
  const std::string_view name = "big.bin";
  for (const Case& c : cases) {
    const CentralEntry entry{.name = name,
                             .flags = 0x0008,
                             .crc = 0xDEADBEEF,
                             .compressedSize = c.compressedSize,
                             .size = c.size,
                             .localHeaderOffset = c.offset};
    Bytes out;
    appendCentralHeader(out, entry);
    SCOPED_TRACE(testing::Message() << c.compressedSize << " " << c.size << " " << c.offset);
    const size_t extraLength = c.extra.empty() ? 0 : 4 + 8 * c.extra.size();
    EXPECT_EQ(out.size(), 46 + name.size() + extraLength);
    EXPECT_EQ(centralHeaderSize(entry), out.size());
    EXPECT_EQ(needsZip64Extra(entry), !c.extra.empty());
    // Version needed to extract: 2.0, or 4.5 once the zip64 extra field is present.
    EXPECT_EQ(le(out, 6, 2), c.extra.empty() ? 20 : 45);
    EXPECT_EQ(le(out, 16, 4), 0xDEADBEEF);
    // The capped fields tell a reader which values to expect in the extra field.
    EXPECT_EQ(le(out, 20, 4), std::min(c.compressedSize, kMax32));
    EXPECT_EQ(le(out, 24, 4), std::min(c.size, kMax32));
    EXPECT_EQ(le(out, 28, 2), name.size());
    EXPECT_EQ(le(out, 30, 2), extraLength);
    EXPECT_EQ(le(out, 42, 4), std::min(c.offset, kMax32));
    if (c.extra.empty()) continue;
    const size_t extra = 46 + name.size();
    EXPECT_EQ(le(out, extra, 2), 0x0001);
    // The length field leaves out the 4 bytes of id and length themselves, so one value gives 8.
    EXPECT_EQ(le(out, extra + 2, 2), 8 * c.extra.size());
    for (size_t i = 0; i < c.extra.size(); ++i)
      EXPECT_EQ(le(out, extra + 4 + 8 * i, 8), c.extra[i]);
  }
}

TEST(ZipRecords, EndRecordOnly) {
  Bytes out;
  // anyZip64Extra keeps its default, which must be false for the 22-byte record to stand alone.
  const DirectoryEnd end{.entryCount = 1, .directorySize = 59, .directoryOffset = 0x0102};
  appendDirectoryEnd(out, end);
  EXPECT_EQ(out, (Bytes{0x50, 0x4B, 0x05, 0x06, 0, 0,    0,    0, 1, 0, 1,
                        0,    59,   0,    0,    0, 0x02, 0x01, 0, 0, 0, 0}));
  EXPECT_EQ(directoryEndSize(end), out.size());
}

TEST(ZipRecords, Zip64RuleAndCappedEndRecord) {
  struct Case {
    DirectoryEnd end;
    bool zip64;
  };
  // The entry count switches at 65535 and the directory's size and offset at 0xFFFFFFFF, since
  // those capped values are the markers. One limit reached is enough.
  const Case cases[] = {
      {{65534, 1000, 2000, false}, false},
      {{65535, 1000, 2000, false}, true},
      {{70000, 1000, 2000, false}, true},
      {{3, kMax32 - 1, kMax32 - 1, false}, false},
      {{3, kMax32, 100, false}, true},
      {{3, 100, kMax32, false}, true},
      {{3, 100, 1ULL << 35, false}, true},
      {{3, 200, 5000, true},
       true},  // only an entry needs zip64: true values stay in the end record
  };
  for (const Case& c : cases) {
    const DirectoryEnd& end = c.end;
    SCOPED_TRACE(testing::Message() << end.entryCount << " " << end.directorySize << " "
                                    << end.directoryOffset << " " << end.anyZip64Extra);
    Bytes out;
    appendDirectoryEnd(out, end);
    EXPECT_EQ(needsZip64End(end), c.zip64);
    // 98 is 56 + 20 + 22. Asserted, because the subtraction below would wrap around on a shorter
    // record.
    ASSERT_EQ(out.size(), c.zip64 ? 98u : 22u);
    EXPECT_EQ(directoryEndSize(end), out.size());

    // The end record comes last in both layouts: at 0 alone, at 76 behind the zip64 records.
    const size_t record = out.size() - 22;
    EXPECT_EQ(le(out, record, 4), 0x06054B50);
    EXPECT_EQ(le(out, record + 4, 4), 0);
    EXPECT_EQ(le(out, record + 8, 2), std::min<uint64_t>(end.entryCount, 0xFFFF));
    EXPECT_EQ(le(out, record + 10, 2), std::min<uint64_t>(end.entryCount, 0xFFFF));
    EXPECT_EQ(le(out, record + 12, 4), std::min(end.directorySize, kMax32));
    EXPECT_EQ(le(out, record + 16, 4), std::min(end.directoryOffset, kMax32));
    EXPECT_EQ(le(out, record + 20, 2), 0);
    if (!c.zip64) continue;

    EXPECT_EQ(le(out, 0, 4), 0x06064B50);
    // The record's size field does not count the signature or itself: 56 - 12 = 44.
    EXPECT_EQ(le(out, 4, 8), 44);
    EXPECT_EQ(le(out, 12, 2), 45);
    EXPECT_EQ(le(out, 14, 2), 45);
    // One 8-byte read covers both 4-byte disk numbers.
    EXPECT_EQ(le(out, 16, 8), 0);  // this disk, disk of the directory
    EXPECT_EQ(le(out, 24, 8), end.entryCount);
    EXPECT_EQ(le(out, 32, 8), end.entryCount);
    EXPECT_EQ(le(out, 40, 8), end.directorySize);
    EXPECT_EQ(le(out, 48, 8), end.directoryOffset);
    EXPECT_EQ(le(out, 56, 4), 0x07064B50);
    EXPECT_EQ(le(out, 60, 4), 0);
    // The locator points at the zip64 end record, which directly follows the directory: offset
    // 5000 and size 200 give 5200.
    EXPECT_EQ(le(out, 64, 8), end.directoryOffset + end.directorySize);
    EXPECT_EQ(le(out, 72, 4), 1);
  }
}

}  // namespace
}  // namespace plugseal::zip
