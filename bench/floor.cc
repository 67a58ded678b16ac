// The floor for `plugseal pack`: only the work no packer can avoid, in one
// thread. Reads every packable file under DIR, compresses each with
// libdeflate at level 5, takes its CRC-32 and hashes all compressed bytes
// with SHA-256. It writes nothing: the time of a write moved the floor's
// own figure by a fifth from run to run, and pack's write is part of pack.
//
//   bench_floor DIR            the floor itself
//   bench_floor --zlib DIR     size of the same zip archive with zlib level 5
//
// The zip size counts the same records as plugseal's archive: a 30-byte
// local header, a 16-byte data descriptor and a 46-byte central directory
// header per entry with its name twice, and the 22-byte end record.

#include <fcntl.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool packable(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.starts_with(".") || name == "dev-key.pem") return false;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return !name.ends_with(".crx");
}

// Grows `buffer` to `size` bytes on transparent huge pages, as plugseal
// does for its large buffers, so that the floor pays no more per page.
void growOnHugePages(std::vector<uint8_t>& buffer, size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (size > buffer.capacity()) {
    buffer.reserve(size);
    const auto begin = reinterpret_cast<uintptr_t>(buffer.data());
    const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t last = (begin + buffer.capacity()) & ~(kHugePage - 1);
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  buffer.resize(size);
}

// Reads the file into `data`, whose memory is reused from file to file so
// that the floor pays for fresh pages only up to its largest file.
void readWhole(const fs::path& path, std::vector<uint8_t>& data) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st {};
  ::fstat(fd, &st);
  growOnHugePages(data, static_cast<size_t>(st.st_size));
  size_t used = 0;
  while (used < data.size()) {
    const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  data.resize(used);
  ::close(fd);
}

template <typename Fn>
void forEachPackable(const fs::path& root, Fn fn) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && packable(entry.path())) fn(entry.path());
  }
}

int runFloor(const fs::path& root) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(5);
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
  std::vector<uint8_t> data;
  std::vector<uint8_t> compressed;
  uint64_t total = 0;
  uint32_t crcs = 0;
  forEachPackable(root, [&](const fs::path& path) {
    readWhole(path, data);
    growOnHugePages(compressed, libdeflate_deflate_compress_bound(compressor, data.size()));
    const size_t n = libdeflate_deflate_compress(compressor, data.data(), data.size(),
                                                 compressed.data(), compressed.size());
    crcs ^= libdeflate_crc32(0, data.data(), data.size());
    EVP_DigestUpdate(sha, compressed.data(), n);
    total += n;
  });
  unsigned char digest[32];
  EVP_DigestFinal_ex(sha, digest, nullptr);
  EVP_MD_CTX_free(sha);
  libdeflate_free_compressor(compressor);
  std::printf("%llu %08x %02x\n", static_cast<unsigned long long>(total), crcs, digest[0]);
  return 0;
}

size_t zlibSize(const std::vector<uint8_t>& data) {
  z_stream z{};
  deflateInit2(&z, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, data.size()));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

int runZlibSize(const fs::path& root) {
  uint64_t total = 22;
  std::vector<uint8_t> data;
  forEachPackable(root, [&](const fs::path& path) {
    const size_t nameLength = fs::relative(path, root).generic_string().size();
    readWhole(path, data);
    total += 30 + 16 + 46 + 2 * nameLength + zlibSize(data);
  });
  std::printf("%llu\n", static_cast<unsigned long long>(total));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--zlib") return runZlibSize(argv[2]);
  if (argc == 2) return runFloor(argv[1]);
  std::fprintf(stderr, "usage: bench_floor DIR | bench_floor --zlib DIR\n");
  return 2;
}
