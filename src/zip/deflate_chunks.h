#ifndef ZIP_DEFLATE_CHUNKS_H_
#define ZIP_DEFLATE_CHUNKS_H_

// One raw DEFLATE stream made of chunks that were compressed apart, so that
// the chunks of one big file can be compressed on different threads. Every
// chunk but the last is compressed as a stream of its own, and then made
// the head of a longer stream: its final block loses its final mark and an
// empty stored block ends it on a byte boundary, so that the next chunk's
// blocks follow it directly. The bytes of a chunk depend on its contents
// alone, never on which thread compressed it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crxcore/result.h"

struct libdeflate_compressor;

namespace plugseal::zip {

// Room that compressChunk needs for a chunk of `size` bytes, whatever they are.
size_t chunkBound(size_t size);

// Compresses `in` into `out` (at least chunkBound(in.size()) bytes) with
// `compressor` and returns the length written. A `last` chunk ends the
// stream; any other ends on a byte boundary without ending it. Where the
// compressor's output cannot be continued, the chunk is written as stored
// blocks instead, which is still a valid stream of the same contents.
size_t compressChunk(libdeflate_compressor* compressor, ByteView in, std::span<uint8_t> out,
                     bool last);

// Rewrites the complete raw DEFLATE stream held in `buffer`'s first `size`
// bytes so that it no longer ends the stream: the final block's mark is
// cleared, and an empty stored block (3 bits, padding, 00 00 FF FF) follows
// its end-of-block code. Needs 5 bytes of room past `size`. Returns the new
// length, or nullopt when the stream cannot be read to its final block.
std::optional<size_t> continueStream(std::span<uint8_t> buffer, size_t size);

}  // namespace plugseal::zip

#endif  // ZIP_DEFLATE_CHUNKS_H_
