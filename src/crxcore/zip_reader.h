#ifndef CRXCORE_ZIP_READER_H_
#define CRXCORE_ZIP_READER_H_

// Reading a zip archive held in memory through its central directory: for
// the archive check and for comparing an archive with the files it came
// from. Failures read "归档不是合法的 zip: ..." for the archive as a whole
// and "归档条目 "NAME" ..." for one entry.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "crxcore/bytes.h"
#include "crxcore/result.h"
#include "crxcore/zip_format.h"

namespace crxcore::zip {

// The central directory as the end records give it, and where those
// records begin.
struct Directory {
  DirectoryEnd end;
  uint64_t recordsAt = 0;
};

// Finds the end records (the zip64 ones too) and checks that the central
// directory lies before them.
Result<Directory> readDirectory(ByteView archive);

// The entries of an archive, one after the other, and their data.
class EntryReader {
 public:
  static Result<EntryReader> open(ByteView archive);

  const Directory& directory() const { return directory_; }

  // The next central directory entry, or nullopt after the last one.
  // Failures: "中央目录第 N 项无效", and once the last was read, "中央目录大小不符"
  // when the directory's size says otherwise.
  Result<std::optional<CentralEntry>> next();

  // The entry's compressed data, once its local header agrees with the
  // central one; it must end before the central directory begins.
  Result<ByteView> data(const CentralEntry& entry) const;

  // True when the data descriptor behind `data` (the entry's data), in its
  // 16- or 24-byte form, with or without its signature, repeats the CRC-32
  // and the sizes.
  bool descriptorMatches(const CentralEntry& entry, ByteView data) const;

 private:
  EntryReader(ByteView archive, const Directory& directory)
      : archive_(archive), directory_(directory), at_(directory.end.directoryOffset) {}

  ByteView archive_;
  Directory directory_;
  uint64_t at_;         // where the next central directory entry begins
  uint64_t index_ = 0;  // the entries read so far
};

// The uncompressed contents of an entry, in memory of its own.
class Contents {
 public:
  ByteView view() const { return {bytes_.get(), size_}; }

 private:
  friend Result<Contents> inflateEntry(const CentralEntry& entry, ByteView data);
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes_;
  size_t size_ = 0;
};

// The contents of a stored or DEFLATE-compressed entry from its data,
// checked against its recorded size and CRC-32. A size that the data cannot
// hold is refused before memory is set aside for it.
Result<Contents> inflateEntry(const CentralEntry& entry, ByteView data);

// "归档条目 "NAME" DETAIL".
Failure badEntry(std::string_view name, std::string_view detail);

}  // namespace crxcore::zip

#endif  // CRXCORE_ZIP_READER_H_
