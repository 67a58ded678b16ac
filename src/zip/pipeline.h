#ifndef ZIP_PIPELINE_H_
#define ZIP_PIPELINE_H_

// The compression jobs of a ZipBuilder and the threads that run them: jobs
// are compressed on worker threads in any order and handed back in the
// order they were submitted.

#include <libdeflate.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "zip/buffer_pool.h"

namespace plugseal::zip {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// One piece of an entry's contents: the whole of a small entry, or one part.
struct ZipPiece {
  size_t entry = 0;  // the entry's index, in the order entries were added
  Buffer input;
  bool last = true;   // ends the entry's DEFLATE stream
  bool twin = false;  // the entry's contents in the archive's twin, not the archive's
  size_t outOffset = 0;
  size_t outSize = 0;
};

// Pieces compressed together, one after the other, into one buffer: small
// entries are batched, since waking a thread for each of 70,000 small files
// cost more than compressing them.
struct ZipJob {
  std::vector<ZipPiece> pieces;
  Buffer output;  // room for chunkBound of every piece
  uint64_t inputBytes = 0;
  bool done = false;  // guarded by the pipeline's mutex while queued
};

// Compresses every piece of `job` into its output buffer.
void compressJob(ZipJob& job, libdeflate_compressor* compressor);

class CompressionPipeline {
 public:
  // Starts up to `threads` workers (fewer when the system refuses), each
  // with a compressor from `newCompressor`; one that gets none leaves.
  CompressionPipeline(unsigned threads, const std::function<Compressor()>& newCompressor);
  CompressionPipeline(const CompressionPipeline&) = delete;
  CompressionPipeline& operator=(const CompressionPipeline&) = delete;
  ~CompressionPipeline();  // drops what is queued and joins the workers

  void submit(ZipJob job);

  // The input bytes of jobs submitted and not yet handed back, and those
  // of the oldest of them.
  struct Held {
    uint64_t bytes = 0;
    uint64_t oldestJobBytes = 0;
  };
  Held held();

  // The oldest job, compressed. With `wait`, waits for a worker to finish
  // it; where no worker is left to, compresses it with `own`. Without
  // `wait`, nullopt unless it is ready (or no worker is left). nullopt when
  // no job is left, and also, setting `stuck`, when the job needs
  // compressing and `own` is null.
  std::optional<ZipJob> next(bool wait, libdeflate_compressor* own, bool& stuck);

  // No more jobs come: workers leave once the queue is empty.
  void close();

 private:
  void work(Compressor compressor);

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable progress_;
  std::deque<ZipJob> jobs_;  // in submission order; references stay valid
  size_t untaken_ = 0;       // the index of the first job no thread took
  uint64_t heldBytes_ = 0;
  unsigned workers_ = 0;
  bool closed_ = false;
  bool dropping_ = false;
  std::vector<std::jthread> threads_;  // last, so that they stop first
};

}  // namespace plugseal::zip

#endif  // ZIP_PIPELINE_H_
