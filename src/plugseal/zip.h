#ifndef PLUGSEAL_ZIP_H_
#define PLUGSEAL_ZIP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugseal/result.h"
#include "plugseal/source_dir.h"

namespace plugseal {

struct ZipOptions {
  // Threads that compress, the one that adds entries included; 0 means one
  // per core. The archive is the same bytes whatever the count.
  unsigned threads = 1;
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
  // compressed, the caller compresses some of it before returning.
  void add(std::string name, std::vector<uint8_t> contents);

  // Waits for every entry and returns the archive. Fails on a name longer
  // than 65,535 bytes: "文件名过长（N 字节，最多 65535）: NAME".
  Result<std::vector<uint8_t>> finish();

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
Result<std::vector<uint8_t>> buildZip(SourceFiles files, const ZipOptions& options = {});

}  // namespace plugseal

#endif  // PLUGSEAL_ZIP_H_
