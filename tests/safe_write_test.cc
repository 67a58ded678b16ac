// Writing the key file and the package never loses the old file.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crxverify/crxverify.h"
#include "tests/support/held_call.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using testing_support::namesIn;
using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::runPlugseal;
using testing_support::RunResult;
using testing_support::straceWorks;
using testing_support::writeText;

// The process id of the `nth` call of fsync in an strace log (-f -o), once
// it has started; 0 until then.
pid_t nthFsync(const std::string& log, int nth) {
  std::istringstream lines(readText(log));
  int seen = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t call = line.find(" fsync(");
    if (call != std::string::npos && ++seen == nth) return std::stoi(line.substr(0, call));
  }
  return 0;
}

// Runs plugseal with `args` in `cwd` under strace, which holds up its
// `nth` fsync for a while, and kills plugseal with SIGKILL in the middle of
// that flush. False when plugseal ended before it got there.
bool killDuringFsync(const std::vector<std::string>& args, int nth, const std::string& cwd) {
  const std::string log = cwd + "/fsync.log";
  std::vector<std::string> command = {
      "/usr/bin/strace",
      "-f",
      "-qq",
      "-o",
      log,
      "-e",
      "trace=fsync",
      "-e",
      "inject=fsync:delay_enter=10000000:when=" + std::to_string(nth),
      testing_support::plugsealProgram()};
  command.insert(command.end(), args.begin(), args.end());
  const pid_t strace = fork();
  if (strace == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::chdir(cwd.c_str()) != 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  bool killed = false;
  int status = 0;
  // Waits for the flush to begin, for as long as a slow machine may need.
  for (int round = 0; round < 1000 && !killed; ++round) {
    if (waitpid(strace, &status, WNOHANG) == strace) return false;
    if (const pid_t inFsync = nthFsync(log, nth); inFsync > 0) {
      killed = ::kill(inFsync, SIGKILL) == 0;
      ::kill(strace, SIGKILL);  // rather than wait out the delay; plugseal is gone already
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  waitpid(strace, &status, 0);
  fs::remove(log);
  return killed;
}

// A small file system of its own (tmpfs) mounted on `path` while it lives,
// where the tests may mount one (root, outside a container that forbids
// it): it can be filled up, and what it has free is told exactly.
class SmallFileSystem {
 public:
  SmallFileSystem(std::string path, uint64_t bytes, uint64_t inodes) : path_(std::move(path)) {
    fs::create_directories(path_);
    const std::string options =
        "size=" + std::to_string(bytes) + ",nr_inodes=" + std::to_string(inodes) + ",mode=0755";
    mounted_ = ::mount("plugseal-test", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }

  uint64_t freeBytes() const {
    struct statvfs info {};
    EXPECT_EQ(::statvfs(path_.c_str(), &info), 0);
    return uint64_t{info.f_bfree} * info.f_frsize;
  }

  // Takes every block and every inode left, with files named fill*.
  void fill() const {
    {
      const int fd = ::open((path_ + "/fill").c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      const std::string block(4096, 'f');
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      ::close(fd);
    }
    for (int i = 0;; ++i) {
      const int fd =
          ::open((path_ + "/fill" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0) break;
      ::close(fd);
    }
    ASSERT_EQ(freeBytes(), 0u);
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The bytes a file takes on its file system.
uint64_t bytesTaken(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return uint64_t(st.st_blocks) * 512;
}

class SafeWriteTest : public testing::Test {
 protected:
  SafeWriteTest() {
    dir_.writePlugin(R"({"name":"x","version":"1"})", {{"app.js", std::string(5000, 'a')}});
    fs::create_directories(dir_ / "out");
    EXPECT_EQ(dir_.keygen().status, 0);
  }

  RunResult pack(const std::string& out, long long fileSizeLimit = -1) {
    return dir_.pack(out, {}, {.fileSizeLimit = fileSizeLimit});
  }

  // The path of `name` in the folder, absolute and free of links, as strace
  // matches paths (-P) without a word about them.
  std::string absolute(const std::string& name) const {
    return (fs::canonical(dir_.path()) / name).string();
  }

  // Runs plugseal with `args` under strace, which makes every call of
  // `syscalls` fail with `error`: every one that names `path` (absolute,
  // as the program spells it), or every one when `path` is empty.
  RunResult runInjecting(const std::string& syscalls, const std::string& error,
                         const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> command = {"-f", "-qq", "-o", "/dev/null"};
    if (!path.empty()) command.insert(command.end(), {"-P", path});
    command.insert(command.end(),
                   {"-e", "trace=" + syscalls, "-e", "inject=" + syscalls + ":error=" + error,
                    testing_support::plugsealProgram()});
    command.insert(command.end(), args.begin(), args.end());
    return dir_.run("/usr/bin/strace", command, {.env = testing_support::tracedEnvironment()});
  }

  PluginFolder dir_;
};

TEST_F(SafeWriteTest, FailedKeyWriteKeepsTheOldKey) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  const std::string path = dir_ / "out/key.pem";
  ASSERT_EQ(runPlugseal({"keygen", "-out", path}).status, 0);
  const std::string before = readText(path);
  const RunResult r = runPlugseal({"keygen", "-out", path},
                                  testing_support::RunOptions{.cwd = "", .fileSizeLimit = 200});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "plugseal: 写私钥: write " + path + ": File too large\n");
  EXPECT_EQ(readText(path), before);
  EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{"key.pem"});
}

TEST_F(SafeWriteTest, FailedPackageWriteKeepsTheOldPackage) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  ASSERT_EQ(pack("out/p.crx").status, 0);
  const std::string before = readText(dir_ / "out/p.crx");
  ASSERT_GT(before.size(), 400u);
  const RunResult r = pack("out/p.crx", 400);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "plugseal: write out/p.crx: File too large\n");
  EXPECT_EQ(readText(dir_ / "out/p.crx"), before);
  EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{"p.crx"});
}

// A pack killed while it flushes its outputs to disk leaves no temporary
// beside them: while the package and the zip are flushed, the old package
// stays as it was; while the update manifest is, they are in place already.
TEST_F(SafeWriteTest, KilledPackLeavesNoTemporary) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const std::vector<std::string> all = {"-out",        "out/p.crx", "-zip-out",  "out/p.zip",
                                        "-update-xml", "out/u.xml", "-codebase", "https://x/p.crx"};
  const struct {
    const char* name;
    std::vector<std::string> outputs;
    int fsync;  // the one during which the kill comes
    std::vector<std::string> left;
    bool oldPackage;
  } cases[] = {
      {"the package alone", {"-out", "out/p.crx"}, 1, {"p.crx"}, true},
      {"the zip, after the package", all, 2, {"p.crx"}, true},
      {"the update manifest, after the others", all, 3, {"p.crx", "p.zip"}, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    writeText(dir_ / "out/p.crx", "old");
    std::vector<std::string> args = {"pack", "-dir", "plugin", "-key", "key.pem"};
    args.insert(args.end(), c.outputs.begin(), c.outputs.end());
    ASSERT_TRUE(killDuringFsync(args, c.fsync, dir_.path())) << c.name;
    EXPECT_EQ(namesIn(dir_ / "out"), c.left) << c.name;
    EXPECT_EQ(readText(dir_ / "out/p.crx") == "old", c.oldPackage) << c.name;
  }
}

TEST_F(SafeWriteTest, NewFilesGetTheirModes) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  ASSERT_EQ(pack("out/new.crx").status, 0);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "out/new.crx").c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644u & ~[] {
        const mode_t m = umask(0);
        umask(m);
        return m;
      }());
  ASSERT_EQ(stat((dir_ / "key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SafeWriteTest, ALinkIsFollowedToTheFileItNames) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  writeText(dir_ / "out/real.crx", "old");
  chmod((dir_ / "out/real.crx").c_str(), 0640);
  fs::create_symlink("out/real.crx", dir_ / "link.crx");
  fs::create_symlink("out/made.crx", dir_ / "dangling.crx");
  ASSERT_EQ(pack("link.crx").status, 0);
  ASSERT_EQ(pack("dangling.crx").status, 0);

  EXPECT_TRUE(fs::is_symlink(dir_ / "link.crx"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.crx"));
  for (const char* name : {"out/real.crx", "out/made.crx"}) {
    const std::string package = readText(dir_ / name);
    EXPECT_TRUE(package.starts_with("Cr24")) << name;
  }
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "out/real.crx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(namesIn(dir_ / "out"), (std::vector<std::string>{"made.crx", "real.crx"}));
}

// Through a pipe, as in `plugseal pack ... -out /dev/fd/3 3>&1 >summary.json
// | upload` (standard output itself is refused: the summary goes there).
TEST_F(SafeWriteTest, DevFdIsWrittenInPlace) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  const RunResult r = dir_.run(
      "/bin/sh",
      {"-c", std::string("'") + PLUGSEAL_BINARY +
                 "' pack -dir plugin -key key.pem -out /dev/fd/3 3>&1 >summary.json | cat"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.starts_with("Cr24"));
  const std::string summary = readText(dir_ / "summary.json");
  ASSERT_TRUE(summary.starts_with("{\"crxPath\":\"/dev/fd/3\"")) << summary;
  const std::string& package = r.out;
  const uint32_t headerLength = static_cast<uint8_t>(package[8]) |
                                static_cast<uint8_t>(package[9]) << 8 |
                                static_cast<uint8_t>(package[10]) << 16;
  const crxverify::Bytes header(package.begin() + 12, package.begin() + 12 + headerLength);
  EXPECT_EQ(crxverify::ParseHeader(header)->Proofs.size(), 1u);
}

// No new file can be made beside the package for want of an inode, of
// quota or of a descriptor, or the rename over it fails (a fault of the
// disk): none of these is a reason to write the package in place, which
// would fail half-way as well and leave it broken. The run fails, and the
// old package, key and folder stay as they were. strace fails every
// O_TMPFILE open of the folder, the archive's included, which then goes
// elsewhere, or every rename.
TEST_F(SafeWriteTest, ATransientFailureKeepsTheOldFile) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  ASSERT_EQ(pack("out/p.crx").status, 0);
  ASSERT_EQ(runPlugseal({"keygen", "-out", dir_ / "out/key.pem"}).status, 0);
  const std::string package = readText(dir_ / "out/p.crx");
  const std::string key = readText(dir_ / "out/key.pem");
  const std::string out = absolute("out");
  const std::vector<std::string> packArgs = {"pack",    "-dir", "plugin",      "-key",
                                             "key.pem", "-out", out + "/p.crx"};
  const std::vector<std::string> keygenArgs = {"keygen", "-out", out + "/key.pem"};
  const std::string renames = "rename,renameat,renameat2";
  const struct {
    std::string syscalls;
    const char* error;
    std::string path;
    const std::vector<std::string>* args;
    std::string fatal;
  } cases[] = {
      {"openat", "ENOSPC", out, &packArgs,
       "plugseal: open " + out + "/p.crx: No space left on device\n"},
      {"openat", "EDQUOT", out, &packArgs,
       "plugseal: open " + out + "/p.crx: Disk quota exceeded\n"},
      {"openat", "EMFILE", out, &packArgs,
       "plugseal: open " + out + "/p.crx: Too many open files\n"},
      {"openat", "ENOSPC", out, &keygenArgs,
       "plugseal: 写私钥: open " + out + "/key.pem: No space left on device\n"},
      {renames, "EIO", "", &packArgs, "plugseal: write " + out + "/p.crx: Input/output error\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = runInjecting(c.syscalls, c.error, c.path, *c.args);
    EXPECT_EQ(r.status, 1) << c.fatal;
    EXPECT_EQ(r.out, "") << c.fatal;
    EXPECT_EQ(r.err, c.fatal);
    EXPECT_EQ(readText(dir_ / "out/p.crx"), package) << c.fatal;
    EXPECT_EQ(readText(dir_ / "out/key.pem"), key) << c.fatal;
    EXPECT_EQ(namesIn(dir_ / "out"), (std::vector<std::string>{"key.pem", "p.crx"})) << c.fatal;
  }
}

// On a file system with neither a block nor an inode left, a run that
// replaces a package fails and leaves it as it was: with files without a
// name, and where there are none (strace turns O_TMPFILE down) and a named
// temporary is tried instead.
TEST_F(SafeWriteTest, AFullFileSystemKeepsTheOldPackage) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  const SmallFileSystem full(dir_ / "full", 1 << 20, 16);
  if (!full.mounted()) GTEST_SKIP() << "cannot mount a file system here";
  writeText(dir_ / "full/p.crx", std::string(100000, 'o'));
  full.fill();
  const std::vector<std::string> names = namesIn(dir_ / "full");
  const std::string package = absolute("full/p.crx");
  const std::vector<std::string> args = {"pack",    "-dir", "plugin", "-key",
                                         "key.pem", "-out", package};
  const struct {
    const char* what;
    bool withoutUnnamedFiles;
  } cases[] = {{"files without a name", false}, {"named temporaries", true}};
  for (const auto& c : cases) {
    if (c.withoutUnnamedFiles && !straceWorks()) continue;
    const RunResult r = c.withoutUnnamedFiles
                            ? runInjecting("openat", "EOPNOTSUPP", absolute("full"), args)
                            : dir_.plugseal(args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "plugseal: open " + package + ": No space left on device\n") << c.what;
    EXPECT_TRUE(readText(dir_ / "full/p.crx") == std::string(100000, 'o')) << c.what;
    EXPECT_EQ(namesIn(dir_ / "full"), names) << c.what;
  }
}

// The package that a run replaces is freed before pack exits, not after:
// once it has returned, the file system has the old package's blocks back,
// and a script's next write may take them.
TEST_F(SafeWriteTest, TheReplacedPackageIsFreedWhenPackReturns) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  const SmallFileSystem small(dir_ / "small", 256 << 20, 64);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a file system here";
  writeText(dir_ / "small/p.crx", std::string(64 << 20, 'o'));
  const uint64_t oldBytes = bytesTaken(dir_ / "small/p.crx");
  const uint64_t freeBefore = small.freeBytes();
  ASSERT_EQ(pack("small/p.crx").status, 0);
  const uint64_t newBytes = bytesTaken(dir_ / "small/p.crx");
  ASSERT_LT(newBytes, uint64_t{1} << 20);
  EXPECT_EQ(small.freeBytes(), freeBefore + oldBytes - newBytes);
}

TEST_F(SafeWriteTest, ADirectoryCannotBeTheOutput) {
  const RunResult r = pack("out");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plugseal: open out: Is a directory\n");
}

}  // namespace
