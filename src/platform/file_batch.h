#ifndef PLATFORM_FILE_BATCH_H_
#define PLATFORM_FILE_BATCH_H_

// Opening and reading the small files of a folder a batch at a time. For a
// tree of many small files the system calls, not the bytes, are most of
// the cost of reading it: on Linux, io_uring takes the opens, the reads and
// the closes of a whole batch in one call each. Where the system has no
// such way (or refuses it), there is no FileBatch and files are opened one
// by one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crxcore/result.h"
#include "platform/dir_entries.h"

namespace plugseal::platform {

// One file of a batch: the entry `name` of the batch's folder, whose path
// (for messages) is `path`.
struct BatchRequest {
  std::string_view name;
  const std::string* path = nullptr;
};

// What the batch did with one file.
struct BatchedFile {
  // As openForReadingIn would have opened it; nullopt where the batch left
  // opening it to the caller, as it does once descriptors run short.
  std::optional<Result<OpenedFile>> opened;
  // The whole file, when the batch read it: a regular file of at most
  // kBatchedFileBytes whose read brought exactly the size it was opened
  // with. Otherwise nullopt, and the file is open at its start for its
  // reader. Valid until the batch is loaded again or dropped.
  std::optional<ByteView> contents;
};

class FileBatch {
 public:
  // Files bigger than this are left to their reader.
  static constexpr uint64_t kBatchedFileBytes = uint64_t{64} << 10;
  // At most this many files go in one batch, and at most this many bytes
  // of them are read.
  static constexpr size_t kMaxFiles = 64;
  static constexpr size_t kMaxReadBytes = size_t{1} << 20;

  // A batch reader, or null where the system offers none or the limit on
  // open files leaves too little room for a batch besides the walk's own.
  static std::unique_ptr<FileBatch> create();
  virtual ~FileBatch() = default;

  // Closes the files of the last batch and opens those of `requests` (at
  // most kMaxFiles) in `folder`, reading the ones that `mayRead` allows
  // up to the first that failed to open.
  virtual void load(const UniqueFd& folder, std::span<const BatchRequest> requests,
                    const std::function<bool(const OpenedFile&)>& mayRead) = 0;

  // The files of the batch, in the order of the requests. Their
  // descriptors stay the batch's: release (or the next load) closes them.
  virtual std::span<BatchedFile> files() = 0;

  // Closes the files of the batch, in one go where it can.
  virtual void release() = 0;
};

}  // namespace plugseal::platform

#endif  // PLATFORM_FILE_BATCH_H_
