#ifndef ZIP_WRITER_H_
#define ZIP_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crxcore/byte_progress.h"
#include "crxcore/result.h"
#include "zip/archive_sink.h"
#include "zip/buffer_pool.h"
#include "zip/twin_sink.h"

struct libdeflate_compressor;

namespace plugseal::zip {

struct ZipOptions {
  // Worker threads that compress while entries are added, besides the
  // thread that adds them (which compresses only when no worker is there);
  // 1 means none, 0 one per core. The archive is the same bytes whatever
  // the count, and also when the system starts fewer threads than asked.
  unsigned threads = 1;
  // Makes each thread's compressor; a null result leaves that thread
  // without one. Empty: libdeflate at level 5. Tests use it to make
  // compressors fail.
  std::function<libdeflate_compressor*()> newCompressor = {};
  // Counts the contents' bytes as their entries are written, when set.
  crxcore::ByteProgress* progress = nullptr;
  // When set, receives the archive's twin as the archive is made: every
  // entry as the archive has it, but for the one added with addWithTwin,
  // which it has with the other contents, and a central directory of its
  // own. The builder closes it in finish().
  TwinSink* twin = nullptr;
};

// Files bigger than this are best added in parts of this size
// (startEntry, addPart, endEntry): the parts are compressed on all cores
// at once and no more than a few of them are held at a time. 64 KiB short
// of 16 MiB, so that a part's compressed form, which may be a little
// bigger than the part, fits a buffer of 16 MiB too, and buffers serve
// for either.
inline constexpr size_t kZipPartBytes = (size_t{16} << 20) - (size_t{64} << 10);

// Builds an archive into `sink` from entries added one by one
// in ascending byte order of their names, compressing them on worker
// threads while more are added, and writing each to the sink, in order, as
// soon as it and those before it are compressed. At most a few tens of
// megabytes wait at any time: adding waits for the workers when more does.
class ZipBuilder {
 public:
  ZipBuilder(ArchiveSink& sink, const ZipOptions& options = {});
  ZipBuilder(const ZipBuilder&) = delete;
  ZipBuilder& operator=(const ZipBuilder&) = delete;
  ~ZipBuilder();  // stops the workers; entries not written are dropped

  // A buffer of at least `capacity` bytes for contents, reused from
  // entries already written where one fits.
  Buffer buffer(size_t capacity);

  // Adds an entry whose contents are the `contents.size` bytes of `contents`.
  void add(std::string name, Buffer contents);

  // Adds an entry as add() does, whose contents in the twin
  // (ZipOptions::twin) are `twinContents` instead; they are compressed
  // once more, alone of all the entries. Only the first such entry is
  // given other contents; one added without a twin sink is added as add()
  // adds it.
  void addWithTwin(std::string name, Buffer contents, Buffer twinContents);

  // Adds an entry whose contents come in parts, in order, each of them but
  // the last best kZipPartBytes long; endEntry ends it.
  void startEntry(std::string name);
  void addPart(Buffer part);
  void endEntry();

  // Waits for every entry, writes the central directory and the end
  // records, and closes the sink, and the twin's likewise. Fails with
  // either sink's failure, on a name
  // longer than 65,535 bytes ("文件名过长（N 字节，最多 65535）: NAME"),
  // when no thread has a compressor ("无法分配 DEFLATE 压缩器") or when
  // a name does not sort after the one before ("条目顺序错误: NAME").
  Result<void> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace plugseal::zip

#endif  // ZIP_WRITER_H_
