// What opening, looking at, reading and closing every file of a tree costs
// on one thread, three ways:
//
//   plain   openat, fstat, read and close, one system call each per file
//   statx   io_uring batches of 64: statx, then openat, read and close
//   batch   io_uring batches of 64: openat; fstat per file; read and close
//
// The folders are listed first and not timed. Each way runs three times,
// in turns; the figures are wall and CPU seconds (CPU counts io_uring's
// worker threads, which belong to the process).
//
//   bench_walk_syscalls DIR

#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr unsigned kBatch = 64;

struct Folder {
  int fd = -1;
  std::vector<std::string> files;
};

// The regular files under the open folder `dirFd`, not hidden, by folder.
void listTree(int dirFd, std::vector<Folder>& out) {
  DIR* dir = ::fdopendir(::dup(dirFd));
  Folder folder{dirFd, {}};
  std::vector<std::string> subfolders;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (entry->d_type == DT_DIR) subfolders.emplace_back(entry->d_name);
    if (entry->d_type == DT_REG) folder.files.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  out.push_back(std::move(folder));
  for (const std::string& name : subfolders) {
    listTree(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), out);
  }
}

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

size_t plain(const std::vector<Folder>& tree) {
  std::vector<char> buffer;
  size_t total = 0;
  for (const Folder& folder : tree) {
    for (const std::string& name : folder.files) {
      const int fd = ::openat(folder.fd, name.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info {};
      ::fstat(fd, &info);
      buffer.resize(std::max(buffer.size(), static_cast<size_t>(info.st_size) + 1));
      total +=
          static_cast<size_t>(std::max<ssize_t>(0, ::read(fd, buffer.data(), info.st_size + 1)));
      ::close(fd);
    }
  }
  return total;
}

// Submits what is queued and waits for `count` results, handing each to `done`.
template <typename Done>
void complete(io_uring& ring, unsigned count, Done done) {
  io_uring_submit_and_wait(&ring, count);
  for (unsigned seen = 0; seen < count; ++seen) {
    io_uring_cqe* result = nullptr;
    io_uring_wait_cqe(&ring, &result);
    done(io_uring_cqe_get_data64(result), result->res);
    io_uring_cqe_seen(&ring, result);
  }
}

// One batch of `files` (folder, name) the io_uring ways; `statx` looks at
// each file by name through the ring instead of with fstat once it is open.
size_t readBatch(io_uring& ring, const std::vector<std::pair<int, const char*>>& files, bool statx,
                 std::vector<std::vector<char>>& buffers) {
  const auto count = static_cast<unsigned>(files.size());
  std::vector<uint64_t> sizes(count);
  std::vector<struct statx> looks(count);
  std::vector<int> fds(count);
  if (statx) {
    for (unsigned i = 0; i < count; ++i) {
      io_uring_sqe* entry = io_uring_get_sqe(&ring);
      io_uring_prep_statx(entry, files[i].first, files[i].second, 0, STATX_SIZE | STATX_INO,
                          &looks[i]);
      io_uring_sqe_set_data64(entry, i);
    }
    complete(ring, count, [&](uint64_t i, int) { sizes[i] = looks[i].stx_size; });
  }
  for (unsigned i = 0; i < count; ++i) {
    io_uring_sqe* entry = io_uring_get_sqe(&ring);
    io_uring_prep_openat(entry, files[i].first, files[i].second, O_RDONLY | O_CLOEXEC, 0);
    io_uring_sqe_set_data64(entry, i);
  }
  complete(ring, count, [&](uint64_t i, int fd) { fds[i] = fd; });
  for (unsigned i = 0; i < count; ++i) {
    if (!statx) {
      struct stat info {};
      ::fstat(fds[i], &info);
      sizes[i] = static_cast<uint64_t>(info.st_size);
    }
    buffers[i].resize(std::max(buffers[i].size(), static_cast<size_t>(sizes[i]) + 1));
    io_uring_sqe* read = io_uring_get_sqe(&ring);
    io_uring_prep_read(read, fds[i], buffers[i].data(), static_cast<unsigned>(sizes[i] + 1), 0);
    // A hard link: the close follows even a read that comes up short.
    read->flags |= IOSQE_IO_HARDLINK;
    io_uring_sqe_set_data64(read, i);
    io_uring_sqe* close = io_uring_get_sqe(&ring);
    io_uring_prep_close(close, fds[i]);
    io_uring_sqe_set_data64(close, kBatch + i);
  }
  size_t total = 0;
  complete(ring, 2 * count, [&](uint64_t i, int result) {
    if (i < kBatch && result > 0) total += static_cast<size_t>(result);
  });
  return total;
}

size_t batched(const std::vector<Folder>& tree, bool statx) {
  io_uring ring{};
  io_uring_queue_init(2 * kBatch, &ring, 0);
  std::vector<std::vector<char>> buffers(kBatch);
  std::vector<std::pair<int, const char*>> files;
  size_t total = 0;
  for (const Folder& folder : tree) {
    for (const std::string& name : folder.files) {
      files.emplace_back(folder.fd, name.c_str());
      if (files.size() == kBatch) {
        total += readBatch(ring, files, statx, buffers);
        files.clear();
      }
    }
  }
  if (!files.empty()) total += readBatch(ring, files, statx, buffers);
  io_uring_queue_exit(&ring);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_walk_syscalls DIR\n");
    return 2;
  }
  std::vector<Folder> tree;
  listTree(::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC), tree);
  size_t files = 0;
  for (const Folder& folder : tree) files += folder.files.size();
  for (int round = 0; round < 3; ++round) {
    for (const char* way : {"plain", "statx", "batch"}) {
      const double cpuBefore = cpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      const std::string name = way;
      const size_t bytes = name == "plain" ? plain(tree) : batched(tree, name == "statx");
      const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
      std::printf("%-5s %zu files %zu bytes  wall %.3f s  cpu %.3f s\n", way, files, bytes,
                  wall.count(), cpuSeconds() - cpuBefore);
    }
  }
  return 0;
}
