#ifndef PACK_ZIP_H_
#define PACK_ZIP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "pack/result.h"

struct libdeflate_compressor;

namespace plugseal {

// The files of an archive: entry name -> contents.
using ZipFiles = std::unordered_map<std::string, Bytes>;

struct ZipOptions {
  // Worker threads that compress while entries are added, besides the
  // thread that adds them (which compresses what is left once all are
  // added); 1 means none, 0 one per core. The archive is the same bytes
  // whatever the count, and also when the system starts fewer threads than
  // asked for.
  unsigned threads = 1;
  // Makes each thread's compressor; a null result leaves that thread
  // without one. Empty: libdeflate at level 5. Tests use it to make
  // compressors fail.
  std::function<libdeflate_compressor*()> newCompressor = {};
};

// A zip archive held as pieces: the archive is their concatenation. Big
// compressed entries stay in the buffers they were compressed into, so
// the archive is never copied into one buffer unless asked to.
class ZipArchive {
 public:
  ZipArchive() = default;
  explicit ZipArchive(Bytes whole);

  // The pieces in order; views into this object's own buffers, which do
  // not move when the object does.
  std::span<const ByteView> pieces() const { return pieces_; }
  uint64_t size() const { return size_; }

  // The archive in one buffer.
  Bytes flatten() const;

 private:
  friend class ZipBuilder;
  void append(Bytes glue);
  void append(std::unique_ptr<uint8_t[]> block, size_t size);

  std::vector<Bytes> glue_;  // records and small entries
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  std::vector<ByteView> pieces_;
  uint64_t size_ = 0;
};

// Builds the archive of buildZip from entries added one by one, in any
// order, compressing each on a worker thread while more are added, so that
// reading files and compressing them overlap. Each entry's contents are
// freed as soon as it is compressed.
class ZipBuilder {
 public:
  explicit ZipBuilder(const ZipOptions& options = {});
  ZipBuilder(const ZipBuilder&) = delete;
  ZipBuilder& operator=(const ZipBuilder&) = delete;
  ~ZipBuilder();  // stops the workers; entries not finished are dropped

  // Adds an entry. Names must be unique. When much is waiting to be
  // compressed, waits until a worker has taken some of it (or, without
  // workers, compresses some of it itself), which bounds the memory held.
  void add(std::string name, Bytes contents);

  // Waits for every entry and returns the archive. Fails on a name longer
  // than 65,535 bytes: "文件名过长（N 字节，最多 65535）: NAME".
  Result<ZipArchive> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The zip archive of `files`: one raw DEFLATE (level 5) entry per file in
// ascending byte order of the keys, each followed by a data descriptor,
// then the central directory, the zip64 end records when the counts,
// sizes or offsets need them, and the end record. No timestamps,
// attributes, comments or directory entries, so the same map always gives
// the same bytes. Takes the map by value and frees each file's contents as
// soon as it is compressed.
// Fails on a key longer than 65,535 bytes: "文件名过长（N 字节，最多 65535）: KEY".
Result<Bytes> buildZip(ZipFiles files, const ZipOptions& options = {});

}  // namespace plugseal

#endif  // PACK_ZIP_H_
