/*
 * Decodes zip records from bytes the caller has already loaded. readArchiveEnd finds the end
 * record, prefers the zip64 values when a locator precedes it, and returns where the central
 * directory lies. Directory headers are then read one at a time, the caller moving on by the
 * returned length. A local header takes two steps: localHeaderLength on its fixed part, then
 * readLocalHeader on that many bytes. Fields are read strictly in file order, so even unused ones
 * must be stepped over.
 */
#include "crxverify/zip_structure.h"

#include <string>

namespace crxverify::zip {
namespace {

using namespace crxcore::zip;  // NOLINT: the format's constants

// Little-endian reads with bounds checks: a reader that has run past the
// end yields zeros and says so through ok().
class Reader {
 public:
  // `at` may lie past the end; the first read then fails instead of touching memory.
  Reader(ByteView bytes, uint64_t at) : bytes_(bytes), at_(at) {}

  uint64_t at() const { return at_; }
  bool ok() const { return ok_; }

  uint64_t le(int width) {
    if (!fits(static_cast<uint64_t>(width))) return 0;
    const uint64_t value = crxcore::readLe(bytes_.subspan(at_), static_cast<size_t>(width));
    at_ += static_cast<uint64_t>(width);
    return value;
  }
  uint16_t u16() { return static_cast<uint16_t>(le(2)); }
  uint32_t u32() { return static_cast<uint32_t>(le(4)); }
  uint64_t u64() { return le(8); }

  ByteView take(uint64_t length) {
    if (!fits(length)) return {};
    const ByteView view = bytes_.subspan(at_, length);
    at_ += length;
    return view;
  }

 private:
  bool fits(uint64_t length) {
    // Failure is sticky, so callers may read many fields and ask ok() once. With 10 bytes and at_
    // = 8, a 4-byte read fails, and a 2-byte read after it fails too although it would fit.
    // Subtracting avoids the overflow that at_ + length could have.
    ok_ = ok_ && at_ <= bytes_.size() && length <= bytes_.size() - at_;
    return ok_;
  }

  ByteView bytes_;
  uint64_t at_;
  bool ok_ = true;
};

// The end record closest to the end of `tail` whose comment reaches
// exactly to it, as an offset in `tail`.
std::optional<uint64_t> findEndRecord(ByteView tail) {
  if (tail.size() < kEndRecordSize) return std::nullopt;
  const uint64_t last = tail.size() - kEndRecordSize;
  const uint64_t first = last > kMax16 ? last - kMax16 : 0;
  // Runs from `last` down to and including `first`; the test precedes the decrement, so the
  // unsigned counter is never used after wrapping at 0. A comment holds at most 65535 bytes, so no
  // earlier start is possible.
  for (uint64_t at = last + 1; at-- > first;) {
    Reader r(tail, at);
    if (r.u32() != kEndRecordSignature) continue;
    r.take(16);
    // The signature bytes can also occur inside a comment, so the comment length must lead exactly
    // to the end of `tail`.
    if (at + kEndRecordSize + r.u16() == tail.size()) return at;
  }
  return std::nullopt;
}

// A 16- or 32-bit field of the end record beside the zip64 record's value:
// the same, or at its maximum.
bool agrees(uint64_t narrow, uint64_t wide, uint64_t maximum) {
  // With a maximum of 65535, a narrow count of 65535 agrees with 70000, but a narrow count of 5
  // does not.
  return narrow == wide || narrow == maximum;
}

// The zip64 records before the end record at `endAt` in `tail`, which begins
// at `tailAt` in the archive; `end` holds what the end record says.
Result<ArchiveEnd> readZip64End(ByteView tail, uint64_t tailAt, uint64_t endAt,
                                const ArchiveEnd& end) {
  // The caller has matched the locator's signature, so reading starts 4 bytes in. That also means
  // endAt is at least kZip64LocatorSize.
  Reader locator(tail, endAt - kZip64LocatorSize + 4);
  const uint32_t recordDisk = locator.u32();
  const uint64_t recordOffset = locator.u64();
  const uint32_t disks = locator.u32();
  if (recordDisk != 0 || disks != 1) return badArchive("分卷归档");
  // This wraps when `tail` is too short for both records; the size test comes first in the next
  // condition, so the wrapped value is not used. recordOffset counts from the start of the
  // archive, recordAt from the start of `tail`, hence the added tailAt.
  const uint64_t recordAt = endAt - kZip64LocatorSize - kZip64EndRecordSize;
  if (endAt < kZip64LocatorSize + kZip64EndRecordSize || recordOffset != tailAt + recordAt) {
    return badArchive("zip64 目录结尾记录无效");
  }
  Reader record(tail, recordAt);
  const bool signed_ = record.u32() == kZip64EndRecordSignature;
  const uint64_t restSize = record.u64();
  record.take(4);  // versions
  const uint32_t disk = record.u32();
  const uint32_t directoryDisk = record.u32();
  const uint64_t onDisk = record.u64();
  ArchiveEnd wide;
  wide.entryCount = record.u64();
  wide.directorySize = record.u64();
  wide.directoryOffset = record.u64();
  wide.recordsAt = tailAt + recordAt;
  // The recorded size leaves out the signature and the size field itself, 4 + 8 = 12 bytes.
  // Demanding the exact value refuses records with extra data behind the fixed fields.
  if (!signed_ || restSize != kZip64EndRecordSize - 12) return badArchive("zip64 目录结尾记录无效");
  if (disk != 0 || directoryDisk != 0 || onDisk != wide.entryCount) return badArchive("分卷归档");
  if (!agrees(end.entryCount, wide.entryCount, kMax16) ||
      !agrees(end.directorySize, wide.directorySize, kMax32) ||
      !agrees(end.directoryOffset, wide.directoryOffset, kMax32)) {
    return badArchive("目录结尾记录与 zip64 目录结尾记录不符");
  }
  return wide;
}

// The true sizes and offset from the zip64 extra field, for the fields the
// central header capped.
bool applyZip64Extra(ByteView extra, CentralEntry& entry) {
  for (Reader r(extra, 0); r.at() + 4 <= extra.size();) {
    const uint16_t id = r.u16();
    // The field's data gets its own reader, so reads for one field cannot run into the next.
    Reader data(r.take(r.u16()), 0);
    if (!r.ok()) return false;
    if (id != kZip64ExtraId) continue;
    // Only capped values are present, in this fixed order. If just the size and the offset are
    // capped, the first 8 bytes are the size and the next 8 the offset. Too few bytes yield zeros,
    // and ok() below turns that into a failure.
    if (entry.size == kMax32) entry.size = data.u64();
    if (entry.compressedSize == kMax32) entry.compressedSize = data.u64();
    if (entry.localHeaderOffset == kMax32) entry.localHeaderOffset = data.u64();
    return data.ok();
  }
  // Without a zip64 field, a value at the maximum has no true value to take, so the header is
  // refused.
  return entry.size != kMax32 && entry.compressedSize != kMax32 &&
         entry.localHeaderOffset != kMax32;
}

// The zip64 extra field of a local header: both sizes, when either is capped.
bool applyLocalZip64Extra(ByteView extra, LocalHeader& header) {
  for (Reader r(extra, 0); r.at() + 4 <= extra.size();) {
    const uint16_t id = r.u16();
    Reader data(r.take(r.u16()), 0);
    if (!r.ok()) return false;
    if (id != kZip64ExtraId) continue;
    header.zip64 = true;
    // Unlike the central header, a local one carries both sizes as soon as either is capped, so
    // both are replaced together.
    if (header.size != kMax32 && header.compressedSize != kMax32) return true;
    header.size = data.u64();
    header.compressedSize = data.u64();
    return data.ok();
  }
  return header.size != kMax32 && header.compressedSize != kMax32;
}

}  // namespace

Failure badArchive(std::string_view detail) {
  return Failure("归档不是合法的 zip: " + std::string(detail), crxverify::VerifyBadFormat);
}

Failure badEntry(std::string_view name, std::string_view detail) {
  return Failure("归档条目 \"" + std::string(name) + "\" " + std::string(detail),
                 crxverify::VerifyBadFormat);
}

Result<ArchiveEnd> readArchiveEnd(ByteView tail, uint64_t archiveSize) {
  const std::optional<uint64_t> endAt = findEndRecord(tail);
  if (!endAt) return badArchive("找不到目录结尾记录");
  // Offsets in the records count from the start of the archive; tailAt converts positions in
  // `tail` to that scale.
  const uint64_t tailAt = archiveSize - tail.size();
  Reader record(tail, *endAt + 4);
  const uint16_t disk = record.u16();
  const uint16_t directoryDisk = record.u16();
  const uint16_t onDisk = record.u16();
  ArchiveEnd end;
  end.entryCount = record.u16();
  end.directorySize = record.u32();
  end.directoryOffset = record.u32();
  end.recordsAt = tailAt + *endAt;
  if (disk != 0 || directoryDisk != 0 || onDisk != end.entryCount) return badArchive("分卷归档");
  // The size test guards the subtraction. Without a locator directly before the end record, the
  // archive counts as plain zip and the narrow values stand.
  if (*endAt >= kZip64LocatorSize &&
      Reader(tail, *endAt - kZip64LocatorSize).u32() == kZip64LocatorSignature) {
    Result<ArchiveEnd> wide = readZip64End(tail, tailAt, *endAt, end);
    if (!wide) return wide;
    end = *wide;
  }
  // The offset is tested first so that the subtraction cannot wrap, and the sum below cannot
  // overflow once both tests pass. With records at 1000 and the offset at 900, a size of 100 fits,
  // 101 runs over, and 90 leaves stray bytes.
  if (end.directoryOffset > end.recordsAt ||
      end.directorySize > end.recordsAt - end.directoryOffset) {
    return badArchive("中央目录越界");
  }
  if (end.directoryOffset + end.directorySize != end.recordsAt) {
    return badArchive("中央目录与目录结尾记录之间有多余的字节");
  }
  return end;
}

std::optional<CentralEntry> readCentralEntry(ByteView bytes, size_t& length) {
  Reader r(bytes, 0);
  if (r.u32() != kCentralHeaderSignature) return std::nullopt;
  CentralEntry entry;
  r.take(4);  // versions
  entry.flags = r.u16();
  entry.method = r.u16();
  r.take(4);  // time and date
  entry.crc = r.u32();
  entry.compressedSize = r.u32();
  entry.size = r.u32();
  const uint16_t nameLength = r.u16();
  const uint16_t extraLength = r.u16();
  const uint16_t commentLength = r.u16();
  const uint16_t disk = r.u16();
  r.take(6);  // attributes
  entry.localHeaderOffset = r.u32();
  entry.name = crxcore::asText(r.take(nameLength));
  const ByteView extra = r.take(extraLength);
  r.take(commentLength);
  // One ok() covers all the reads above, since a failed read makes the later ones fail. `length`
  // is set only on success.
  if (!r.ok() || disk != 0 || !applyZip64Extra(extra, entry)) return std::nullopt;
  length = static_cast<size_t>(r.at());
  return entry;
}

std::optional<size_t> localHeaderLength(ByteView fixed) {
  Reader r(fixed, 0);
  if (r.u32() != kLocalHeaderSignature) return std::nullopt;
  // Skips from behind the signature to offset 26, where the two lengths stand. A name of 8 bytes
  // and an extra field of 20 make 30 + 8 + 20 = 58.
  r.take(22);
  const uint16_t nameLength = r.u16();
  const uint16_t extraLength = r.u16();
  return kLocalHeaderFixedSize + nameLength + extraLength;
}

std::optional<LocalHeader> readLocalHeader(ByteView bytes) {
  Reader r(bytes, 4);  // behind the signature that localHeaderLength checked
  LocalHeader header;
  r.take(2);  // version
  header.flags = r.u16();
  header.method = r.u16();
  r.take(4);  // time and date
  header.crc = r.u32();
  header.compressedSize = r.u32();
  header.size = r.u32();
  const uint16_t nameLength = r.u16();
  const uint16_t extraLength = r.u16();
  // The name is a view into `bytes`, which must outlive the header.
  header.name = crxcore::asText(r.take(nameLength));
  const ByteView extra = r.take(extraLength);
  if (!r.ok() || !applyLocalZip64Extra(extra, header)) return std::nullopt;
  return header;
}

}  // namespace crxverify::zip
