#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crxcore/openssl_util.h"
#include "tests/support/freed_memory.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_keys.h"

namespace plugseal::platform {
namespace {

using testing_support::TempDir;

// A file without a name that holds `text`.
UniqueFd tailFile(const std::string& dir, const std::string& text) {
  auto fd = createHiddenFile(dir);
  EXPECT_TRUE(fd.has_value());
  if (!fd) return UniqueFd();
  EXPECT_TRUE(writeFully(fd->get(), crxcore::asBytes(text), "tail").has_value());
  return std::move(*fd);
}

// A key file read from a pipe, as `-key /dev/stdin`, comes in a buffer that
// grows as it fills: no buffer left behind holds the key.
TEST(ReadFile, LeavesNoCopyOfAKeyFromAPipe) {
  const std::string pem = testkeys::ecSec1Pem("P-256");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
  ::close(ends[1]);
  const UniqueFd readEnd(ends[0]);
  const testing_support::FreedMemoryWatch watch(testing_support::traitsOfPrivateKey(pem));
  Result<Bytes> read = readFile("/dev/fd/" + std::to_string(readEnd.get()));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_TRUE(std::ranges::equal(*read, pem));
  crxcore::clearSecret(*read);
  EXPECT_EQ(watch.found(), 0);
}

// A file is read up to its limit and no further: a device that never ends
// fails with the limit named, having cost no more than the limit; a file of
// exactly the limit is read whole.
TEST(ReadFile, StopsPastItsLimit) {
  const TempDir dir;
  const std::string exact = dir / "exact";
  testing_support::writeText(exact, std::string(2048, 'x'));
  const Result<Bytes> whole = readFile(exact, 2048);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(whole->size(), 2048u);
  testing_support::writeText(exact, std::string(2049, 'x'));
  const Result<Bytes> over = readFile(exact, 2048);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "read " + exact + ": 文件超过 2 KiB 的上限");
#ifndef _WIN32
  const Result<Bytes> endless = readFile("/dev/zero", uint64_t{64} << 10);
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().message(), "read /dev/zero: 文件超过 64 KiB 的上限");
#endif
}

// Descriptor 0 made another file for as long as it lives.
class StandardInputAs {
 public:
  explicit StandardInputAs(int fd) : saved_(::dup(0)) {
    EXPECT_EQ(::dup2(fd, 0), 0);
    ::close(fd);
  }
  ~StandardInputAs() { ::dup2(saved_.get(), 0); }
  StandardInputAs(const StandardInputAs&) = delete;
  StandardInputAs& operator=(const StandardInputAs&) = delete;

 private:
  UniqueFd saved_;
};

// The read end of a pipe or a socket that holds `text` and then ends.
int endedStream(bool socket, const std::string& text) {
  int ends[2];
  const int made = socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : ::pipe(ends);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(ends[1]);
  return ends[0];
}

// Standard input is read as it is connected, also as a socket, which no
// name opens (Node.js connects a child's standard input so); a file is read
// from where it stands, and is the file that standard input names.
TEST(ReadStandardInput, ReadsWhateverItIs) {
  const std::string pem = testkeys::ecSec1Pem("P-256");
  const TempDir dir;
  const std::string file = dir / "key.pem";
  testing_support::writeText(file, "skipped\n" + pem);
  const struct {
    const char* name;
    int fd;
  } inputs[] = {
      {"pipe", endedStream(false, pem)},
      {"socket", endedStream(true, pem)},
      {"file", ::open(file.c_str(), O_RDONLY)},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    if (std::string_view(input.name) == "file") {
      ASSERT_EQ(::lseek(input.fd, 8, SEEK_SET), 8);
    }
    const StandardInputAs stdinIs(input.fd);
    const Result<Bytes> read = readStandardInput("标准输入", uint64_t{64} << 10);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_TRUE(std::ranges::equal(*read, pem));
    const std::optional<FileIdentity> identity = standardInputIdentity();
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity == identityOf(file), std::string_view(input.name) == "file");
  }
}

// Standard input is bounded as a file is, and no buffer it grew through is
// left holding what it read.
TEST(ReadStandardInput, StopsPastItsLimitLeavingNoCopy) {
  const std::string pem = testkeys::ecSec1Pem("P-256");
  {
    const StandardInputAs stdinIs(endedStream(true, std::string(2049, 'x')));
    const Result<Bytes> over = readStandardInput("标准输入", 2048);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(), "read 标准输入: 文件超过 2 KiB 的上限");
  }
  const StandardInputAs stdinIs(endedStream(true, pem));
  const testing_support::FreedMemoryWatch watch(testing_support::traitsOfPrivateKey(pem));
  Result<Bytes> read = readStandardInput("标准输入", uint64_t{64} << 10);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  crxcore::clearSecret(*read);
  EXPECT_EQ(watch.found(), 0);
}

// The parts, then the tail: copied by the kernel into a file, through a
// buffer into a pipe, which takes no copy_file_range.
TEST(WriteFile, CopiesTheTailBehindTheParts) {
  const TempDir dir;
  std::string tail;
  for (int i = 0; tail.size() < 40'000; ++i) tail += std::to_string(i) + ",";
  const UniqueFd source = tailFile(dir.path(), tail);
  const ByteView parts[] = {crxcore::asBytes("head:"), crxcore::asBytes("more:")};
  const FileRange range{source.get(), tail.size()};

  const std::string file = dir / "out.crx";
  ASSERT_TRUE(writeFile(file, parts, range, FileAccess::kAnyoneReads).has_value());
  EXPECT_EQ(testing_support::readText(file), "head:more:" + tail);

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const UniqueFd readEnd(pipeFds[0]);
  const UniqueFd writeEnd(pipeFds[1]);
  ASSERT_EQ(::fcntl(writeEnd.get(), F_SETPIPE_SZ, 1 << 20) > 0, true);
  const std::string pipePath = "/proc/self/fd/" + std::to_string(writeEnd.get());
  ASSERT_TRUE(writeFile(pipePath, parts, range, FileAccess::kAnyoneReads).has_value());
  std::string piped(tail.size() + 10, '\0');
  EXPECT_EQ(::read(readEnd.get(), piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
  EXPECT_EQ(piped, "head:more:" + tail);
}

// Ranges of open files among the parts are copied in their places, as the
// tail is: into a new file, into a file written in place, and into a pipe.
TEST(WriteFile, CopiesRangesAmongTheParts) {
  const TempDir dir;
  const UniqueFd source = tailFile(dir.path(), "0123456789");
  const OutputFile parts{
      "",
      {crxcore::asBytes("a:"), FileRange{source.get(), 3, 5}, crxcore::asBytes(":b:"),
       FileRange{source.get(), 0, 2}, FileRange{source.get(), 2, 0}},
      FileRange{source.get(), 1, 9}};
  const std::string expected = "a:567:b:019";
  const std::string file = dir / "out.zip";
  testing_support::writeText(file, "old contents, longer than the new");
  const UniqueFd open(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const UniqueFd readEnd(pipeFds[0]);
  const UniqueFd writeEnd(pipeFds[1]);
  // In place first, while `open` is still the file at `file`.
  for (const std::string& path : {"/dev/fd/" + std::to_string(open.get()), file,
                                  "/dev/fd/" + std::to_string(writeEnd.get())}) {
    OutputFile out = parts;
    out.path = path;
    const auto written = writeFiles({&out, 1});
    ASSERT_TRUE(written.has_value()) << path << ": " << written.error().message();
    EXPECT_EQ(testing_support::readText(file), expected) << path;
  }
  std::string piped(expected.size(), '\0');
  EXPECT_EQ(::read(readEnd.get(), piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
  EXPECT_EQ(piped, expected);
}

// A tail or a range among the parts shorter than it is said to be fails
// the write and leaves the old file as it was, replaced or written in place.
TEST(WriteFile, ShortRangesFail) {
  const TempDir dir;
  const UniqueFd source = tailFile(dir.path(), "short");
  const std::string file = dir / "out.crx";
  testing_support::writeText(file, "old");
  const UniqueFd open(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  const OutputFile cases[] = {
      {file, {}, FileRange{source.get(), 100}},
      {file, {crxcore::asBytes("head"), FileRange{source.get(), 100}, crxcore::asBytes("more")}},
  };
  for (const std::string& path : {file, "/dev/fd/" + std::to_string(open.get())}) {
    for (OutputFile out : cases) {
      out.path = path;
      const auto written = writeFiles({&out, 1});
      ASSERT_FALSE(written.has_value()) << path;
      EXPECT_EQ(written.error().message(), "write " + path + ": " + std::strerror(EIO));
      EXPECT_EQ(testing_support::readText(file), "old") << path;
    }
  }
  EXPECT_EQ(testing_support::namesIn(dir.path()), std::vector<std::string>{"out.crx"});
}

// A regular file reached through /proc (/dev/fd/N, as `3<>file` gives it)
// is written in place: the same file, which ends up holding exactly the new
// bytes, whether they are fewer or more than the old.
TEST(WriteFile, InPlaceTakesTheNewSize) {
  const TempDir dir;
  const std::string file = dir / "out.crx";
  for (const std::string& old : {std::string(5000, 'o'), std::string("o")}) {
    testing_support::writeText(file, old);
    const UniqueFd open(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    struct stat before {};
    ASSERT_EQ(::fstat(open.get(), &before), 0);
    const UniqueFd source = tailFile(dir.path(), "the archive");
    const ByteView head = crxcore::asBytes("head:");
    const std::string path = "/dev/fd/" + std::to_string(open.get());
    const auto written =
        writeFile(path, {&head, 1}, FileRange{source.get(), 11}, FileAccess::kAnyoneReads);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(testing_support::readText(file), "head:the archive") << old.size();
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  EXPECT_EQ(testing_support::namesIn(dir.path()), std::vector<std::string>{"out.crx"});
}

// A file written in place is sure of its new contents and its room before
// the first byte is written: a tail shorter than it is said to be, or a
// size past the limit on file sizes, fails the write with the old file as
// it was.
TEST(WriteFile, InPlaceFailsBeforeTheFirstByte) {
  const TempDir dir;
  const std::string file = dir / "out.crx";
  const std::string old = "old package";
  const UniqueFd source = tailFile(dir.path(), std::string(8000, 'a'));
  const struct {
    const char* what;
    FileRange tail;
    rlim_t sizeLimit;
    int error;
  } cases[] = {
      {"a short tail", FileRange{source.get(), 9000}, RLIM_INFINITY, EIO},
      {"past the limit on file sizes", FileRange{source.get(), 8000}, 4096, EFBIG},
  };
  const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
  for (const auto& c : cases) {
    testing_support::writeText(file, old);
    const UniqueFd open(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    const std::string path = "/dev/fd/" + std::to_string(open.get());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = c.sizeLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    const ByteView head = crxcore::asBytes("head:");
    const auto written = writeFile(path, {&head, 1}, c.tail, FileAccess::kAnyoneReads);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_FALSE(written.has_value()) << c.what;
    EXPECT_EQ(written.error().message(), "write " + path + ": " + std::strerror(c.error));
    EXPECT_EQ(testing_support::readText(file), old) << c.what;
  }
  std::signal(SIGXFSZ, ignored);
}

// A tail written behind room for the parts becomes the new file itself;
// parts of another size than the room get a copy, the old file left as it
// was until the new one is complete.
TEST(WriteFile, NamesATailWrittenInPlace) {
  const TempDir dir;
  const std::string file = dir / "out.crx";
  for (const std::string head : {"HEAD", "LONGER HEAD"}) {
    testing_support::writeText(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    const UniqueFd source = tailFile(dir.path(), "____the archive");
    const OutputFile out{file,
                         {crxcore::asBytes(head)},
                         FileRange{source.get(), 11, 4},
                         FileAccess::kOwnerOnly,
                         true};
    ASSERT_TRUE(writeFiles({&out, 1}).has_value());
    EXPECT_EQ(testing_support::readText(file), head + "the archive");
    struct stat written {
    }, tail{};
    ASSERT_EQ(::stat(file.c_str(), &written), 0);
    ASSERT_EQ(::fstat(source.get(), &tail), 0);
    EXPECT_EQ(written.st_ino == tail.st_ino, head.size() == 4) << head;
    EXPECT_EQ(written.st_mode & 0777, 0604u) << "the old file's bits";
  }
  EXPECT_EQ(testing_support::namesIn(dir.path()), std::vector<std::string>{"out.crx"});
}

#ifdef __linux__
// How many pages of the file `path` are in memory.
size_t cachedPages(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_size == 0) return 0;
  const auto size = static_cast<size_t>(st.st_size);
  void* const mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (mapped == MAP_FAILED) return 0;
  const size_t pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + pageSize - 1) / pageSize);
  const bool known = ::mincore(mapped, size, resident.data()) == 0;
  ::munmap(mapped, size);
  return known ? static_cast<size_t>(std::ranges::count_if(
                     resident, [](unsigned char page) { return (page & 1) != 0; }))
               : 0;
}

// A file about to be replaced lets go of its pages, and keeps its bytes;
// one with another name, which the replace would not free, keeps them in
// memory; a pipe is not waited on.
TEST(ReleaseCachedPages, LetsGoOfAFileOnlyTheReplaceHolds) {
  const TempDir dir;
  struct statfs fs {};
  ASSERT_EQ(::statfs(dir.path().c_str(), &fs), 0);
  if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "files in memory have no pages to let go";
  const std::string file = dir / "old.crx";
  const std::string text(1 << 20, 'x');
  testing_support::writeText(file, text);
  {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::fsync(fd.get()), 0);
  }
  ASSERT_GT(cachedPages(file), 0u);

  ASSERT_EQ(::link(file.c_str(), (dir / "other-name").c_str()), 0);
  releaseCachedPages(file);
  EXPECT_GT(cachedPages(file), 0u);

  ASSERT_EQ(::unlink((dir / "other-name").c_str()), 0);
  releaseCachedPages(file);
  EXPECT_EQ(cachedPages(file), 0u);
  EXPECT_EQ(testing_support::readText(file), text);

  const std::string pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  releaseCachedPages(pipe);
}
#endif

}  // namespace
}  // namespace plugseal::platform
