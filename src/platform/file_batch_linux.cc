#include <liburing.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>

#include "platform/dir_posix.h"
#include "platform/file_batch.h"
#include "platform/huge_pages.h"

namespace plugseal::platform {
namespace {

// One phase of a batch (its opens, its reads or its closes) at a time.
constexpr unsigned kRingEntries = FileBatch::kMaxFiles;

// The arena holds the files read, each with one byte of room to spare.
constexpr size_t kArenaBytes = FileBatch::kMaxReadBytes + FileBatch::kMaxFiles;

// A result that never came: the operation is then done without the ring.
constexpr int kNotDone = INT_MIN;

// A batch holds up to kMaxFiles files open besides the folders the walk
// holds (up to 32) and the outputs: below this limit on open files, files
// are opened one by one.
constexpr rlim_t kMinOpenFiles = 256;

bool roomForBatches() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kMinOpenFiles;
}

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

class UringBatch final : public FileBatch {
 public:
  UringBatch() : arena_(allocateBuffer(kArenaBytes)) {}
  UringBatch(const UringBatch&) = delete;
  UringBatch& operator=(const UringBatch&) = delete;
  ~UringBatch() override {
    release();
    if (started_) io_uring_queue_exit(&ring_);
    // Reads the ring may still finish must not land in freed memory.
    if (broken_) static_cast<void>(arena_.release());
  }

  // Sets the ring up; false where the kernel refuses (io_uring turned off
  // or filtered out) or cannot open, read or close through it (too old).
  bool start() {
    started_ = io_uring_queue_init(kRingEntries, &ring_, 0) == 0;
    return started_ && supportsEveryStep();
  }

  void load(const UniqueFd& folder, std::span<const BatchRequest> requests,
            const std::function<bool(const OpenedFile&)>& mayRead) override {
    release();
    requests = requests.first(std::min(requests.size(), kMaxFiles));
    if (outOfDescriptors_) return leaveToCaller(requests.size());
    openAll(folder, requests);
    if (outOfDescriptors_) return;
    readSmall(mayRead);
  }

  std::span<BatchedFile> files() override { return files_; }

  void release() override {
    std::vector<int> open;
    for (BatchedFile& file : files_) {
      if (file.opened && *file.opened && (*file.opened)->fd.get() >= 0) {
        open.push_back((*file.opened)->fd.release());
      }
    }
    files_.clear();
    if (open.empty()) return;
    std::vector<int> results = run(
        open.size(), [&](io_uring_sqe* entry, size_t i) { io_uring_prep_close(entry, open[i]); });
    // A close that failed leaves nothing to do over: the descriptor is gone.
    for (size_t i = 0; i < open.size(); ++i) {
      if (results[i] == kNotDone) ::close(open[i]);
    }
  }

 private:
  bool supportsEveryStep() {
    const std::unique_ptr<io_uring_probe, decltype(&io_uring_free_probe)> probe(
        io_uring_get_probe_ring(&ring_), &io_uring_free_probe);
    if (!probe) return false;
    return std::ranges::all_of(std::array{IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_CLOSE},
                               [&](int op) { return io_uring_opcode_supported(probe.get(), op); });
  }

  // Queues `count` operations (`prepare` fills each in), submits them and
  // waits for them: the results by index, kNotDone for any that the ring
  // did not take or finish. Once the ring fails it is not used again.
  template <typename Prepare>
  std::vector<int> run(size_t count, Prepare prepare) {
    std::vector<int> results(count, kNotDone);
    if (broken_) return results;
    for (size_t i = 0; i < count; ++i) {
      io_uring_sqe* entry = io_uring_get_sqe(&ring_);
      prepare(entry, i);
      io_uring_sqe_set_data64(entry, i);
    }
    int submitted = 0;
    do {
      submitted = io_uring_submit_and_wait(&ring_, static_cast<unsigned>(count));
    } while (submitted == -EINTR);
    if (submitted != static_cast<int>(count)) broken_ = true;
    for (int seen = 0; seen < submitted;) {
      io_uring_cqe* result = nullptr;
      const int waited = io_uring_wait_cqe(&ring_, &result);
      if (waited == -EINTR) continue;
      if (waited < 0) {
        broken_ = true;
        break;
      }
      if (const uint64_t i = io_uring_cqe_get_data64(result); i < count) results[i] = result->res;
      io_uring_cqe_seen(&ring_, result);
      ++seen;
    }
    return results;
  }

  // Every file of the batch, for the caller to open.
  void leaveToCaller(size_t count) {
    files_.clear();
    files_.resize(count);
  }

  // Opens the files of the batch. Where descriptors run short, closes what
  // it opened and leaves this batch and every later one to the caller,
  // which opens one file at a time.
  void openAll(const UniqueFd& folder, std::span<const BatchRequest> requests) {
    std::vector<std::string> names;  // nul-terminated, alive until the opens are done
    names.reserve(requests.size());
    for (const BatchRequest& request : requests) names.emplace_back(request.name);
    const std::vector<int> results = run(requests.size(), [&](io_uring_sqe* entry, size_t i) {
      io_uring_prep_openat(entry, folder.get(), names[i].c_str(), kOpenForReadingFlags, 0);
    });
    std::vector<UniqueFd> fds;
    fds.reserve(requests.size());
    std::vector<int> errors(requests.size(), 0);
    for (size_t i = 0; i < requests.size(); ++i) {
      int fd = results[i];
      if (fd == kNotDone) {
        fd = ::openat(folder.get(), names[i].c_str(), kOpenForReadingFlags);
        if (fd < 0) errors[i] = errno;
      } else if (fd < 0) {
        errors[i] = -fd;
      }
      fds.emplace_back(fd);
      if (outOfDescriptors(errors[i])) outOfDescriptors_ = true;
    }
    if (outOfDescriptors_) return leaveToCaller(requests.size());  // fds close here
    files_.reserve(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      errno = errors[i];
      files_.push_back({checkOpened(std::move(fds[i]), *requests[i].path), std::nullopt});
    }
  }

  // Reads the files that are small enough, as many as the arena holds, each
  // with room for one byte more than its size: a read that brings exactly
  // the size has met the end.
  void readSmall(const std::function<bool(const OpenedFile&)>& mayRead) {
    std::vector<std::pair<size_t, size_t>> reads;  // the file, and where it goes in the arena
    size_t used = 0;
    for (size_t i = 0; i < files_.size(); ++i) {
      const Result<OpenedFile>& opened = *files_[i].opened;
      // A file that failed to open ends the walk there: nothing after it
      // is read.
      if (!opened) break;
      if (opened->size > kBatchedFileBytes || !mayRead(*opened)) continue;
      const size_t room = static_cast<size_t>(opened->size) + 1;
      if (used + room > kArenaBytes) continue;
      reads.emplace_back(i, used);
      used += room;
    }
    if (reads.empty()) return;
    const std::vector<int> results = run(reads.size(), [&](io_uring_sqe* entry, size_t n) {
      const auto [i, at] = reads[n];
      const OpenedFile& file = **files_[i].opened;
      // At offset 0, which leaves the file's position where it was.
      io_uring_prep_read(entry, file.fd.get(), arena_.get() + at,
                         static_cast<unsigned>(file.size + 1), 0);
    });
    for (size_t n = 0; n < reads.size(); ++n) {
      const auto [i, at] = reads[n];
      // Anything else (a failure, a file that shrank or grew, a read not
      // done) is left to the reader, which meets it as it would have
      // without the batch.
      if (results[n] >= 0 && static_cast<uint64_t>(results[n]) == (*files_[i].opened)->size) {
        files_[i].contents = ByteView(arena_.get() + at, static_cast<size_t>(results[n]));
      }
    }
  }

  io_uring ring_{};
  bool started_ = false;
  bool broken_ = false;
  bool outOfDescriptors_ = false;
  BufferPtr arena_;
  std::vector<BatchedFile> files_;
};

}  // namespace

std::unique_ptr<FileBatch> FileBatch::create() {
  if (!roomForBatches()) return nullptr;
  auto batch = std::make_unique<UringBatch>();
  if (!batch->start()) return nullptr;
  return batch;
}

}  // namespace plugseal::platform
