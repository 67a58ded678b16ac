#include "pack/huge_pages.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace plugseal {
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

std::unique_ptr<uint8_t[]> allocateBuffer(size_t size) {
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(size);
  adviseHugePages(buffer.get(), size);
  return buffer;
}

}  // namespace plugseal
