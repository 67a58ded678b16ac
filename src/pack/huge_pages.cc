/*
 * Asks the kernel to back large buffers with 2 MiB pages, both a vector's storage and raw blocks;
 * the advice is optional, so a failed madvise is ignored.
 */
#include "pack/huge_pages.h"

#include <sys/mman.h>

#include <new>

namespace plugseal {
namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// Advises the whole huge pages that lie inside [data, data + size).
void adviseHugePages(void* data, size_t size) {
  if (size < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  // Rounds the start up and the end down, so neighbouring memory is not advised: 4 MiB starting at
  // 1 MiB gives 2 to 4 MiB, one page.
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void reserveBuffer(std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.capacity() >= size) return;
  buffer.reserve(size);
  adviseHugePages(buffer.data(), buffer.capacity());
}

BufferPtr allocateBuffer(size_t size) {
  const bool huge = size >= 2 * kHugePage;
  // aligned_alloc wants a multiple of the alignment, so 5 MiB becomes 6.
  const size_t rounded = huge ? (size + kHugePage - 1) & ~(kHugePage - 1) : size;
  // malloc(0) may return null, which would pass for exhaustion below.
  void* data = huge ? std::aligned_alloc(kHugePage, rounded) : std::malloc(size == 0 ? 1 : size);
  if (data == nullptr) throw std::bad_alloc();
  adviseHugePages(data, rounded);
  return BufferPtr(static_cast<uint8_t*>(data));
}

}  // namespace plugseal
