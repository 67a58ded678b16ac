/*
 * Compresses jobs on worker threads and hands them back in submission order. submit appends to a
 * deque, work takes the job at untaken_ and compresses it unlocked, and next removes the front
 * once it is done. One mutex guards the queue, counters and flags; queued_ wakes workers,
 * progress_ wakes next.
 */
#include "zip/pipeline.h"

#include "crxcore/threads.h"
#include "zip/deflate_chunks.h"

namespace plugseal::zip {
using crxcore::tryStartThread;

void compressJob(ZipJob& job, libdeflate_compressor* compressor) {
  size_t at = 0;
  for (ZipPiece& piece : job.pieces) {
    const std::span<uint8_t> out = job.output.room().subspan(at, chunkBound(piece.input.size));
    piece.outOffset = at;
    piece.outSize = compressChunk(compressor, piece.input.view(), out, piece.last);
    // Advances by the real length, not the bound, so the outputs lie back to back.
    at += piece.outSize;
  }
  job.output.size = at;
}

CompressionPipeline::CompressionPipeline(unsigned threads,
                                         const std::function<Compressor()>& newCompressor) {
  for (unsigned i = 0; i < threads; ++i) {
    {
      const std::lock_guard lock(mutex_);
      // Counted before the start, since a worker without a compressor may decrement at once.
      ++workers_;
    }
    // The compressor is made on the worker, so that a slow allocation
    // delays no one else.
    if (!tryStartThread(threads_, [this, newCompressor] { work(newCompressor()); })) {
      const std::lock_guard lock(mutex_);
      --workers_;
      break;
    }
  }
}

CompressionPipeline::~CompressionPipeline() {
  {
    const std::lock_guard lock(mutex_);
    dropping_ = true;
  }
  queued_.notify_all();
  threads_.clear();  // joins
}

void CompressionPipeline::work(Compressor compressor) {
  std::unique_lock lock(mutex_);
  while (compressor) {
    queued_.wait(lock, [&] { return dropping_ || closed_ || untaken_ < jobs_.size(); });
    // After close, queued jobs are still taken; dropping leaves them.
    if (dropping_ || untaken_ == jobs_.size()) break;
    // The reference outlives the unlock: deque pushes and pops at the ends leave other elements in
    // place, and next keeps the front until it is done.
    ZipJob& job = jobs_[untaken_++];
    lock.unlock();
    compressJob(job, compressor.get());
    lock.lock();
    job.done = true;
    progress_.notify_all();
  }
  --workers_;
  // The last worker's exit can make next ready.
  progress_.notify_all();
}

void CompressionPipeline::submit(ZipJob job) {
  {
    const std::lock_guard lock(mutex_);
    heldBytes_ += job.inputBytes;
    jobs_.push_back(std::move(job));
  }
  queued_.notify_one();
}

CompressionPipeline::Held CompressionPipeline::held() {
  const std::lock_guard lock(mutex_);
  return {heldBytes_, jobs_.empty() ? 0 : jobs_.front().inputBytes};
}

std::optional<ZipJob> CompressionPipeline::next(bool wait, libdeflate_compressor* own,
                                                bool& stuck) {
  std::unique_lock lock(mutex_);
  // The oldest job is done, or no worker is left to take it.
  const auto ready = [&] {
    return jobs_.empty() || jobs_.front().done || (untaken_ == 0 && workers_ == 0);
  };
  if (wait) {
    progress_.wait(lock, ready);
  } else if (!ready()) {
    return std::nullopt;
  }
  if (jobs_.empty()) return std::nullopt;
  ZipJob& front = jobs_.front();
  // Not done here means untaken, with no workers left.
  if (!front.done) {
    if (own == nullptr) {
      stuck = true;
      return std::nullopt;
    }
    // Marks the front as taken, balancing the decrement below.
    ++untaken_;
    lock.unlock();
    compressJob(front, own);
    lock.lock();
    front.done = true;
  }
  ZipJob job = std::move(front);
  jobs_.pop_front();
  // Indexes shift with the pop: 5 jobs with untaken_ 3 become 4 with 2.
  --untaken_;
  heldBytes_ -= job.inputBytes;
  return job;
}

void CompressionPipeline::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  queued_.notify_all();
}

}  // namespace plugseal::zip
