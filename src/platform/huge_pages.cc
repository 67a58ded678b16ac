#include "platform/huge_pages.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <new>
#ifdef _WIN32
#include <malloc.h>
#endif

namespace plugseal::platform {
namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// Advises the whole huge pages that lie inside [data, data + size). Only
// Linux offers the advice; elsewhere the buffers stay as they are.
void adviseHugePages([[maybe_unused]] void* data, [[maybe_unused]] size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace

void reserveBuffer(std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.capacity() >= size) return;
  buffer.reserve(size);
  adviseHugePages(buffer.data(), buffer.capacity());
}

#ifdef _WIN32
// The C runtime of Windows has no aligned_alloc, and its aligned blocks
// must be freed by _aligned_free: every block of a BufferPtr is one.
void* allocateBlock(size_t size, size_t alignment) { return _aligned_malloc(size, alignment); }
void FreeDeleter::operator()(uint8_t* data) const { _aligned_free(data); }
#else
void* allocateBlock(size_t size, size_t alignment) {
  return alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, size)
                                               : std::malloc(size);
}
void FreeDeleter::operator()(uint8_t* data) const { std::free(data); }
#endif

BufferPtr allocateBuffer(size_t size) {
  const bool huge = size >= 2 * kHugePage;
  const size_t rounded = huge ? (size + kHugePage - 1) & ~(kHugePage - 1) : size;
  void* data = huge ? allocateBlock(rounded, kHugePage)
                    : allocateBlock(size == 0 ? 1 : size, alignof(std::max_align_t));
  if (data == nullptr) throw std::bad_alloc();
  adviseHugePages(data, rounded);
  return BufferPtr(static_cast<uint8_t*>(data));
}

}  // namespace plugseal::platform
