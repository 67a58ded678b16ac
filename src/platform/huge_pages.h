#ifndef PLATFORM_HUGE_PAGES_H_
#define PLATFORM_HUGE_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace plugseal::platform {

// Packing a big plug-in fills hundreds of megabytes of new buffers (file
// contents, compressed entries, the archive); touching them one 4 KiB page
// at a time cost more system time than reading the files. These helpers ask
// the kernel to back such buffers with transparent huge pages where it
// offers them on request. Small buffers are left alone, and where the
// advice is refused nothing changes.

// Reserves room for `size` bytes in `buffer`, advising fresh memory.
void reserveBuffer(std::vector<uint8_t>& buffer, size_t size);

struct FreeDeleter {
  void operator()(uint8_t* data) const;
};
using BufferPtr = std::unique_ptr<uint8_t[], FreeDeleter>;

// `size` bytes, left uninitialised for the caller to fill. From 4 MiB on
// they start on a huge page boundary and are advised whole, so that every
// page of them can be a huge one. Throws std::bad_alloc when memory runs
// out, as a std::vector would.
BufferPtr allocateBuffer(size_t size);

}  // namespace plugseal::platform

#endif  // PLATFORM_HUGE_PAGES_H_
