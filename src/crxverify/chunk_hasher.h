#ifndef CRXVERIFY_CHUNK_HASHER_H_
#define CRXVERIFY_CHUNK_HASHER_H_

// Feeds the chunks of a package to its SHA-256 on a thread of its own, so
// that the thread that reads the package and hands out its entries does not
// also carry the hashing, the one part of a check that cannot be split.
// Chunks are hashed in the order given. Where no thread can be started the
// hashing is done by the caller, at once.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "crxcore/bytes.h"
#include "crxcore/sha256.h"

namespace crxverify {

class ChunkHasher {
 public:
  // `aside`: whether to hash on a thread of its own.
  ChunkHasher(crxcore::Sha256& hash, bool aside);
  ChunkHasher(const ChunkHasher&) = delete;
  ChunkHasher& operator=(const ChunkHasher&) = delete;
  ~ChunkHasher();  // drain()

  // Hashes `chunk`, which `keep` keeps as it is: the hasher holds on to
  // `keep` until the chunk is hashed. Without `keep` the caller keeps the
  // chunk until drain().
  void add(crxcore::ByteView chunk, std::shared_ptr<const void> keep = {});

  // Waits until every chunk given is hashed, and stops the thread: the hash
  // may then be read.
  void drain();

 private:
  void hashUntilClosed();

  crxcore::Sha256& hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  struct Waiting {
    crxcore::ByteView chunk;
    std::shared_ptr<const void> keep;
  };
  std::deque<Waiting> waiting_;
  bool closed_ = false;
  std::vector<std::jthread> thread_;  // empty: hashed by the caller
};

}  // namespace crxverify

#endif  // CRXVERIFY_CHUNK_HASHER_H_
