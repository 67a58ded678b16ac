/*
 * Reads a package that cannot be rewound. readStreamHead comes first and takes the preamble, the
 * header and one archive byte. The rest can then be consumed only once, either by hashRest, which
 * feeds it to a digest, or by copyToTemporary, which writes it to a file that can be read by
 * position. Both are handed the bytes already taken, since the stream will not give them again.
 */
#include "crxverify/package_stream.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "crxcore/crx_format.h"
#include "crxverify/file_calls.h"

namespace crxverify {
namespace {

using crxcore::ByteView;
using crxcore::kPreambleSize;

constexpr size_t kReadBytes = size_t{1} << 20;

// A descriptor closed when it goes, unless it was let go.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) closeFile(fd_);
  }
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor closes nothing and the caller owns the descriptor.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A write may take only part of the bytes, so this goes on with what is left until nothing is.
Result<void> writeAll(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    const auto n = writeNext(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileFailure("write", "临时文件");
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

// "2 GiB ", "16 MiB " or "100 字节", to stand before Chinese text.
std::string sizeText(uint64_t bytes) {
  // GiB is tried first because every whole GiB is also a whole number of MiB. 3 << 20 gives "3 MiB
  // ", while one byte more, or 0, is given in 字节.
  if (bytes > 0 && bytes % (uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB ";
  if (bytes > 0 && bytes % (uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB ";
  return std::to_string(bytes) + " 字节";
}

Failure tooBigToCopy(const std::string& path, uint64_t bound) {
  return Failure("read " + path + ": 包不是普通文件，超过 " + sizeText(bound) +
                 "时无法检查归档，请先把它存成文件再验证");
}

}  // namespace

PackageStream::~PackageStream() { closeFile(fd_); }

Result<size_t> PackageStream::read(std::span<uint8_t> out) {
  size_t filled = 0;
  // A pipe may hand over less than was asked for before its end. Looping until out is full makes a
  // short count mean the end, which skip, hashRest and copyToTemporary rely on.
  while (filled < out.size()) {
    const auto n = readNext(fd_, out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileFailure("read", path_);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  return filled;
}

Result<uint64_t> PackageStream::skip(uint64_t n) {
  // At most 64 KiB is held however large n is, as n can come from a length the package itself
  // claims.
  std::vector<uint8_t> dropped(static_cast<size_t>(std::min<uint64_t>(n, 64 << 10)));
  uint64_t skipped = 0;
  while (skipped < n) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(n - skipped, dropped.size()));
    const Result<size_t> got = read(std::span(dropped).first(want));
    if (!got) return got.error();
    skipped += *got;
    if (*got < want) break;
  }
  return skipped;
}

Result<StreamHead> readStreamHead(PackageStream& stream, uint64_t maxHeaderBytes) {
  StreamHead head;
  head.bytes.resize(kPreambleSize);
  const Result<size_t> preamble = stream.read(head.bytes);
  if (!preamble) return preamble.error();
  // Cut to what arrived, so that a stream shorter than the preamble is judged by its real length.
  head.bytes.resize(*preamble);
  head.sizeSeen = *preamble;
  // Judged as if the stream never ended: what fails so fails whatever follows.
  const Result<uint32_t> headerLength = crxcore::checkPreambleOf(head.bytes, UINT64_MAX);
  if (!headerLength) return head;
  // The header and the archive's first byte, which tells that there is one.
  const uint64_t wanted = uint64_t{*headerLength} + 1;
  // With a limit of 8 and a header length of 9, 10 bytes are skipped: sizeSeen can reach 22 while
  // bytes keeps only the 12 of the preamble.
  if (*headerLength > maxHeaderBytes) {
    // Refused whatever it holds; only whether the stream holds it counts.
    const Result<uint64_t> skipped = stream.skip(wanted);
    if (!skipped) return skipped.error();
    head.sizeSeen += *skipped;
    return head;
  }
  // For a header length of 5 this makes room for 12 + 6 = 18 bytes. If only 3 follow the preamble,
  // bytes is cut back to 15 below.
  head.bytes.resize(kPreambleSize + static_cast<size_t>(wanted));
  const Result<size_t> got = stream.read(std::span(head.bytes).subspan(kPreambleSize));
  if (!got) return got.error();
  head.bytes.resize(kPreambleSize + *got);
  head.sizeSeen += *got;
  return head;
}

Result<void> hashRest(PackageStream& stream, ByteView read, uint64_t before, crxcore::Sha256& hash,
                      const std::function<void(uint64_t, uint64_t)>& progress) {
  // The digest depends on order, so the bytes taken earlier go in before the rest of the stream.
  hash.update(read);
  uint64_t done = before + read.size();
  std::vector<uint8_t> buffer(kReadBytes);
  for (;;) {
    const Result<size_t> got = stream.read(buffer);
    if (!got) return got.error();
    hash.update(ByteView(buffer).first(*got));
    done += *got;
    if (progress) progress(done, kUnknownSize);
    // A buffer that is not full marks the end. When the rest is an exact multiple of the buffer
    // size, one more read returns 0 and ends the loop.
    if (*got < buffer.size()) return {};
  }
}

Result<std::unique_ptr<PackageSource>> copyToTemporary(PackageStream& stream, ByteView head,
                                                       uint64_t bound, const std::string& folder) {
  if (head.size() > bound) return tooBigToCopy(stream.path(), bound);
  // Every early return below closes the temporary file through this owner.
  OwnedFd temporary(openTemporary(folder));
  if (temporary.get() < 0) return fileFailure("open", "临时文件");
  if (auto written = writeAll(temporary.get(), head); !written) return written.error();
  uint64_t size = head.size();
  std::vector<uint8_t> buffer(kReadBytes);
  for (;;) {
    const Result<size_t> got = stream.read(buffer);
    if (!got) return got.error();
    // size never exceeds bound, by the check on head and by this one, so the subtraction cannot
    // wrap. Testing before the write keeps the file within the bound.
    if (*got > bound - size) return tooBigToCopy(stream.path(), bound);
    if (auto written = writeAll(temporary.get(), ByteView(buffer).first(*got)); !written) {
      return written.error();
    }
    size += *got;
    if (*got < buffer.size()) break;
  }
  // The new source now closes the descriptor, so the local owner has to let go of it.
  return fileSource(temporary.release(), size, stream.path());
}

}  // namespace crxverify
