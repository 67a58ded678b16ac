/*
 * Recycles large buffers by power-of-two size class: give keeps them while their total stays
 * within keepBytes_, and take reuses one before allocating.
 */
#include "pack/buffer_pool.h"

#include <bit>

#include "pack/huge_pages.h"

namespace plugseal {

Buffer BufferPool::take(size_t capacity) {
  if (capacity < (size_t{1} << kSmallestClass)) {
    return {std::make_unique_for_overwrite<uint8_t[]>(capacity), capacity, 0};
  }
  // Subtracting one keeps exact powers in their own class: 1048576 gives 20, 1048577 gives 21.
  const auto sizeClass = static_cast<unsigned>(std::bit_width(capacity - 1));
  std::vector<Buffer>& bucket = free_[sizeClass];
  if (!bucket.empty()) {
    Buffer buffer = std::move(bucket.back());
    bucket.pop_back();
    freeBytes_ -= buffer.capacity;
    buffer.size = 0;
    return buffer;
  }
  const size_t rounded = size_t{1} << sizeClass;
  return {allocateBuffer(rounded), rounded, 0};
}

void BufferPool::give(Buffer buffer) {
  const size_t capacity = buffer.capacity;
  // A bucket must hold only buffers of its full class size, because take returns one without
  // checking its capacity.
  if (capacity < (size_t{1} << kSmallestClass) || !std::has_single_bit(capacity) ||
      freeBytes_ + capacity > keepBytes_) {
    return;  // freed here
  }
  freeBytes_ += capacity;
  free_[static_cast<unsigned>(std::countr_zero(capacity))].push_back(std::move(buffer));
}

}  // namespace plugseal
