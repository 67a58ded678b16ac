// The floor for `crxverify -archive`: only the work no verifier can avoid,
// in one thread. Reads the package, hashes all of it with SHA-256, then
// inflates every entry of its archive whole with libdeflate and takes its
// CRC-32. It checks nothing else and holds the whole package in memory.
//
//   bench_verify_floor PACKAGE.crx

#include <fcntl.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

uint64_t le(const uint8_t* p, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{p[i]} << (8 * i);
  return value;
}

std::vector<uint8_t> readWhole(const char* path) {
  const int fd = ::open(path, O_RDONLY);
  struct stat st {};
  ::fstat(fd, &st);
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
  size_t used = 0;
  while (used < data.size()) {
    const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  return data;
}

// The true sizes and offset of a central header whose 32-bit fields are
// capped, from its zip64 extra field.
void zip64Values(const uint8_t* extra, uint64_t length, uint64_t& size, uint64_t& compressed,
                 uint64_t& offset) {
  for (uint64_t at = 0; at + 4 <= length;) {
    const uint64_t id = le(extra + at, 2);
    const uint64_t dataLength = le(extra + at + 2, 2);
    const uint8_t* data = extra + at + 4;
    if (id == 1) {
      if (size == 0xFFFFFFFF) size = le(data, 8), data += 8;
      if (compressed == 0xFFFFFFFF) compressed = le(data, 8), data += 8;
      if (offset == 0xFFFFFFFF) offset = le(data, 8);
    }
    at += 4 + dataLength;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_verify_floor PACKAGE.crx\n");
    return 2;
  }
  const std::vector<uint8_t> package = readWhole(argv[1]);
  unsigned char digest[32];
  EVP_Digest(package.data(), package.size(), digest, nullptr, EVP_sha256(), nullptr);

  const uint8_t* archive = package.data() + 12 + le(package.data() + 8, 4);
  const uint64_t archiveSize = package.size() - (archive - package.data());
  const uint8_t* end = archive + archiveSize - 22;  // our packages have no comment
  uint64_t count = le(end + 10, 2);
  uint64_t directory = le(end + 16, 4);
  if (le(end - 20, 4) == 0x07064B50) {  // the zip64 records
    const uint8_t* record = archive + le(end - 20 + 8, 8);
    count = le(record + 32, 8);
    directory = le(record + 48, 8);
  }
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::vector<uint8_t> contents;
  uint32_t crcs = 0;
  const uint8_t* header = archive + directory;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t compressed = le(header + 20, 4);
    uint64_t size = le(header + 24, 4);
    uint64_t offset = le(header + 42, 4);
    const uint64_t nameLength = le(header + 28, 2);
    const uint64_t extraLength = le(header + 30, 2);
    zip64Values(header + 46 + nameLength, extraLength, size, compressed, offset);
    const uint8_t* local = archive + offset;
    const uint8_t* data = local + 30 + le(local + 26, 2) + le(local + 28, 2);
    contents.resize(size);
    if (libdeflate_deflate_decompress(inflater, data, compressed, contents.data(), size,
                                      nullptr) != LIBDEFLATE_SUCCESS) {
      std::fprintf(stderr, "entry %llu does not inflate\n", static_cast<unsigned long long>(i));
      return 1;
    }
    crcs ^= libdeflate_crc32(0, contents.data(), contents.size());
    header += 46 + nameLength + extraLength + le(header + 32, 2);
  }
  libdeflate_free_decompressor(inflater);
  std::printf("%02x%02x %08x\n", digest[0], digest[1], crcs);
  return 0;
}
