/*
 * Reads a zip archive held in memory and checks its records against each other. Opening an entry
 * reader locates the end records and bounds the central directory; stepping through it yields one
 * entry at a time, and an entry then leads to its local header, its compressed bytes and, if
 * wanted, its data descriptor. Inflating is a separate last step that checks size and CRC-32.
 * Entry names and data are views into the archive, so its bytes must outlive them.
 */
#include "crxcore/zip_reader.h"

#include <libdeflate.h>

#include <string>
#include <string_view>

namespace crxcore::zip {
namespace {

// DEFLATE cannot expand data more than about 1032 times; a size beyond
// this is a lie, and is refused before memory is set aside for it.
constexpr uint64_t kMaxInflateRatio = 1100;

// Little-endian reads with bounds checks: a reader that has run past the
// end yields zeros and reports it through ok().
class Reader {
 public:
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
  // Failure is sticky: after one read that does not fit, later reads fail too and the position
  // stays put, so callers may read a whole record and test ok() once. Comparing with the space
  // left, after checking `at_`, keeps a huge length from wrapping the sum.
  bool fits(uint64_t length) {
    ok_ = ok_ && at_ <= bytes_.size() && length <= bytes_.size() - at_;
    return ok_;
  }

  ByteView bytes_;
  uint64_t at_;
  bool ok_ = true;
};

Failure badArchive(std::string_view detail) {
  return Failure("归档不是合法的 zip: " + std::string(detail));
}

// The end record closest to the end whose comment reaches exactly to it.
std::optional<uint64_t> findEndRecord(ByteView archive) {
  if (archive.size() < kEndRecordSize) return std::nullopt;
  const uint64_t last = archive.size() - kEndRecordSize;
  // The comment length is a 16-bit field, so the record starts at most 65535 bytes before `last`.
  // The loop below tests before it decrements, which visits both `last` and `first` and ends
  // properly even when `first` is 0.
  const uint64_t first = last > kMax16 ? last - kMax16 : 0;
  for (uint64_t at = last + 1; at-- > first;) {
    Reader r(archive, at);
    if (r.u32() != kEndRecordSignature) continue;
    r.take(16);
    // The comment must fill the rest of the archive: in 100 bytes, a record at 70 needs a comment
    // length of 8, as 70 + 22 + 8 = 100. This passes over signature bytes that merely occur inside
    // a comment.
    if (at + kEndRecordSize + r.u16() == archive.size()) return at;
  }
  return std::nullopt;
}

// The true sizes and offset from the zip64 extra field, for the fields the
// header capped.
bool applyZip64Extra(ByteView extra, CentralEntry& entry) {
  for (Reader r(extra, 0); r.at() + 4 <= extra.size();) {
    const uint16_t id = r.u16();
    Reader data(r.take(r.u16()), 0);
    if (!r.ok()) return false;
    if (id != kZip64ExtraId) continue;
    // The block holds values only for capped fields, in this fixed order. If size and offset are
    // capped but the compressed size is not, the first eight bytes are the size and the next eight
    // the offset.
    if (entry.size == kMax32) entry.size = data.u64();
    if (entry.compressedSize == kMax32) entry.compressedSize = data.u64();
    if (entry.localHeaderOffset == kMax32) entry.localHeaderOffset = data.u64();
    return data.ok();
  }
  // With no zip64 block, a capped field has no true value to be found, so the entry is refused.
  return entry.size != kMax32 && entry.compressedSize != kMax32 &&
         entry.localHeaderOffset != kMax32;
}

std::optional<CentralEntry> readCentralEntry(Reader& r) {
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
  r.take(8);  // disk, attributes
  entry.localHeaderOffset = r.u32();
  entry.name = crxcore::asText(r.take(nameLength));
  const ByteView extra = r.take(extraLength);
  r.take(commentLength);
  // The reads above go unchecked because a reader past the end yields zeros; nothing is used
  // before this test. `r` is the caller's reader, left just behind the entry on success.
  if (!r.ok() || !applyZip64Extra(extra, entry)) return std::nullopt;
  return entry;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

Failure badEntry(std::string_view name, std::string_view detail) {
  return Failure("归档条目 \"" + std::string(name) + "\" " + std::string(detail));
}

Result<Directory> readDirectory(ByteView archive) {
  const std::optional<uint64_t> endAt = findEndRecord(archive);
  if (!endAt) return badArchive("找不到目录结尾记录");
  Reader end(archive, *endAt + 4);
  const uint16_t disk = end.u16();
  const uint16_t directoryDisk = end.u16();
  end.u16();
  // Initialisers in braces run from left to right, so these three reads follow the order of the
  // fields in the record.
  Directory directory{
      {.entryCount = end.u16(), .directorySize = end.u32(), .directoryOffset = end.u32()}, *endAt};
  if (disk != 0 || directoryDisk != 0) return badArchive("分卷归档");
  // This wraps around when the end record lies within the first 20 bytes; the condition below
  // tests for that before using it.
  const uint64_t locatorAt = *endAt - kZip64LocatorSize;
  if (*endAt >= kZip64LocatorSize && Reader(archive, locatorAt).u32() == kZip64LocatorSignature) {
    Reader locator(archive, locatorAt + 8);  // behind the signature and the disk number
    const uint64_t recordAt = locator.u64();
    Reader record(archive, recordAt);
    // The order matters: a `recordAt` outside the archive reads as signature 0 and is refused
    // first, so the sum is only formed for a real position and cannot wrap.
    if (record.u32() != kZip64EndRecordSignature || recordAt + kZip64EndRecordSize > locatorAt) {
      return badArchive("zip64 目录结尾记录无效");
    }
    record.take(28);  // record size, versions, disks, entries on this disk
    directory.end.entryCount = record.u64();
    directory.end.directorySize = record.u64();
    directory.end.directoryOffset = record.u64();
    // The directory must now end before the zip64 record, not merely before the ordinary end
    // record.
    directory.recordsAt = recordAt;
  }
  const DirectoryEnd& found = directory.end;
  // Subtracting after the first test avoids overflow: with records at 1000, offset 900 and size
  // 200 are refused because 200 exceeds 100.
  if (found.directoryOffset > directory.recordsAt ||
      found.directorySize > directory.recordsAt - found.directoryOffset) {
    return badArchive("中央目录越界");
  }
  return directory;
}

Result<EntryReader> EntryReader::open(ByteView archive) {
  const Result<Directory> directory = readDirectory(archive);
  if (!directory) return directory.error();
  return EntryReader(archive, *directory);
}

Result<std::optional<CentralEntry>> EntryReader::next() {
  const DirectoryEnd& end = directory_.end;
  // An empty optional inside a successful result marks the end. It is given only if the entries
  // read fill the recorded directory size exactly.
  if (index_ == end.entryCount) {
    if (at_ != end.directoryOffset + end.directorySize) return badArchive("中央目录大小不符");
    return std::optional<CentralEntry>();
  }
  // The view stops at the directory's end, so a last entry with overlong lengths fails instead of
  // reading into the end records.
  Reader r(archive_.first(end.directoryOffset + end.directorySize), at_);
  std::optional<CentralEntry> entry = readCentralEntry(r);
  ++index_;
  if (!entry) return badArchive("中央目录第 " + std::to_string(index_) + " 项无效");
  at_ = r.at();
  return entry;
}

Result<ByteView> EntryReader::data(const CentralEntry& entry) const {
  // Cutting the view at the directory's offset makes the local header and the data both end before
  // the central directory.
  Reader r(archive_.first(directory_.end.directoryOffset), entry.localHeaderOffset);
  if (r.u32() != kLocalHeaderSignature) return badEntry(entry.name, "缺少本地文件头");
  r.take(2);  // version
  const uint16_t flags = r.u16();
  const uint16_t method = r.u16();
  r.take(16);  // time, date, CRC-32 and sizes, which the descriptor or directory give
  const uint16_t nameLength = r.u16();
  const uint16_t extraLength = r.u16();
  const std::string_view name = crxcore::asText(r.take(nameLength));
  r.take(extraLength);
  const ByteView data = r.take(entry.compressedSize);
  if (!r.ok()) return badEntry(entry.name, "越出归档");
  if (name != entry.name || flags != entry.flags || method != entry.method) {
    return badEntry(entry.name, "的本地文件头与中央目录不符");
  }
  return data;
}

// `data` must be the view that data() returned for this entry, as the descriptor's position comes
// from its address within the archive. The signature is optional and the sizes may be four or
// eight bytes wide, so four layouts of 12 to 24 bytes are tried until one agrees with the
// directory.
bool EntryReader::descriptorMatches(const CentralEntry& entry, ByteView data) const {
  const ByteView archive = archive_.first(directory_.end.directoryOffset);
  const auto at = static_cast<uint64_t>(data.data() + data.size() - archive.data());
  for (const bool signature : {true, false}) {
    for (const int width : {4, 8}) {
      Reader r(archive, at);
      if (signature && r.u32() != kDataDescriptorSignature) continue;
      const uint32_t crc = r.u32();
      const uint64_t compressedSize = r.le(width);
      const uint64_t size = r.le(width);
      if (r.ok() && crc == entry.crc && compressedSize == entry.compressedSize &&
          size == entry.size) {
        return true;
      }
    }
  }
  return false;
}

Result<Contents> inflateEntry(const CentralEntry& entry, ByteView data) {
  if (entry.method == kStored && entry.size != data.size()) {
    return badEntry(entry.name, "的大小不符");
  }
  // Dividing avoids the overflow that multiplying could cause. A claimed size of 1,100,000 needs
  // at least 1000 compressed bytes; 999 are refused.
  if (entry.method != kStored && entry.size / kMaxInflateRatio > data.size()) {
    return badEntry(entry.name, "的大小不可能");
  }
  // malloc, not a vector: a size that cannot be had is a failure to report,
  // and the memory need not be cleared first.
  Contents contents;
  // malloc(0) may return null, which would look like a failed allocation, so an empty entry asks
  // for one byte.
  contents.bytes_.reset(static_cast<uint8_t*>(std::malloc(entry.size == 0 ? 1 : entry.size)));
  contents.size_ = entry.size;
  if (!contents.bytes_) return badEntry(entry.name, "太大，无法解压检查");
  if (entry.method == kStored) {
    std::copy(data.begin(), data.end(), contents.bytes_.get());
  } else {
    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
        libdeflate_alloc_decompressor());
    if (!inflater) return badEntry(entry.name, "太大，无法解压检查");
    size_t consumed = 0;
    size_t produced = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress_ex(inflater.get(), data.data(), data.size(),
                                         contents.bytes_.get(), entry.size, &consumed, &produced);
    // Given a place to report the output length, libdeflate accepts a stream that ends short of
    // the buffer, so `produced` must be compared. Comparing `consumed` refuses bytes left over
    // behind the stream.
    if (result != LIBDEFLATE_SUCCESS || consumed != data.size() || produced != entry.size) {
      return badEntry(entry.name, "无法解压到记录的大小");
    }
  }
  if (libdeflate_crc32(0, contents.bytes_.get(), contents.size_) != entry.crc) {
    return badEntry(entry.name, "的 CRC-32 不符");
  }
  return contents;
}

}  // namespace crxcore::zip
