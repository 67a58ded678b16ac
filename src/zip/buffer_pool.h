#ifndef ZIP_BUFFER_POOL_H_
#define ZIP_BUFFER_POOL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "crxcore/result.h"
#include "platform/huge_pages.h"

namespace plugseal::zip {

// Memory for file contents and compressed data, never zeroed: every byte
// that counts is written before it is read.
struct Buffer {
  platform::BufferPtr data;
  size_t capacity = 0;
  size_t size = 0;  // the bytes in use

  ByteView view() const { return {data.get(), size}; }
  std::span<uint8_t> room() { return {data.get(), capacity}; }
};

// Hands out buffers and takes them back for the next user, so that a run
// touches fresh memory only up to the most it holds at once: a fresh page
// costs the kernel a zeroing and a fault, which for a big plug-in cost as
// much as reading it. Capacities are powers of two from 4 KiB, so that
// buffers fit many sizes; smaller ones come from the allocator, which
// reuses them well by itself. The pool keeps at most `keepBytes` of free
// buffers. Not thread-safe: one thread takes and gives back.
class BufferPool {
 public:
  explicit BufferPool(size_t keepBytes) : keepBytes_(keepBytes) {}

  // A buffer of at least `capacity` bytes, its size 0.
  Buffer take(size_t capacity);
  void give(Buffer buffer);

 private:
  static constexpr unsigned kSmallestClass = 12;  // 4 KiB
  static constexpr unsigned kClasses = 48;

  std::array<std::vector<Buffer>, kClasses> free_;
  size_t freeBytes_ = 0;
  size_t keepBytes_;
};

}  // namespace plugseal::zip

#endif  // ZIP_BUFFER_POOL_H_
