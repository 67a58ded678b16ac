#ifndef PLUGSEAL_HUGE_PAGES_H_
#define PLUGSEAL_HUGE_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plugseal {

// Reserves room for `size` bytes in `buffer` and asks the kernel to back the
// fresh memory with transparent huge pages where it offers them on request.
// Packing a big plug-in fills hundreds of megabytes of new buffers (file
// contents, compressed entries, the archive); touching them one 4 KiB page
// at a time cost more system time than reading the files. Small buffers are
// left alone. The advice is a hint: where it is refused nothing changes.
void reserveBuffer(std::vector<uint8_t>& buffer, size_t size);

}  // namespace plugseal

#endif  // PLUGSEAL_HUGE_PAGES_H_
