#include "zip/buffer_pool.h"

#include <algorithm>
#include <bit>

#include "platform/huge_pages.h"

namespace plugseal::zip {

using platform::allocateBuffer;

Buffer BufferPool::take(size_t capacity) {
  if (capacity < (size_t{1} << kSmallestClass)) {
    return {allocateBuffer(capacity), capacity, 0};
  }
  const auto sizeClass = static_cast<unsigned>(std::bit_width(capacity - 1));
  // A free buffer up to 8 times as big will do: its pages are there already.
  for (unsigned c = sizeClass; c < std::min(sizeClass + 4, kClasses); ++c) {
    if (free_[c].empty()) continue;
    Buffer buffer = std::move(free_[c].back());
    free_[c].pop_back();
    freeBytes_ -= buffer.capacity;
    buffer.size = 0;
    return buffer;
  }
  const size_t rounded = size_t{1} << sizeClass;
  return {allocateBuffer(rounded), rounded, 0};
}

void BufferPool::give(Buffer buffer) {
  const size_t capacity = buffer.capacity;
  if (capacity < (size_t{1} << kSmallestClass) || !std::has_single_bit(capacity)) return;
  freeBytes_ += capacity;
  free_[static_cast<unsigned>(std::countr_zero(capacity))].push_back(std::move(buffer));
  // Over the limit, the biggest free buffers go first: small ones are
  // asked for most often, and a big one frees the most at once.
  for (unsigned c = kClasses; freeBytes_ > keepBytes_ && c-- > 0;) {
    while (freeBytes_ > keepBytes_ && !free_[c].empty()) {
      freeBytes_ -= free_[c].back().capacity;
      free_[c].pop_back();
    }
  }
}

}  // namespace plugseal::zip
