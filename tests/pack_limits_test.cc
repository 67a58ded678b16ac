// pack under the limits of containers and sandboxes: no worker threads, few
// descriptors, an outside crypto configuration, outputs that are pipes or
// cannot be replaced by a rename.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/crx_builder.h"
#include "tests/support/held_call.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using testing_support::namesIn;
using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::writeText;

class PackLimitsTest : public testing::Test {
 protected:
  PackLimitsTest() {
    dir_.writePlugin(R"({"name":"limits","version":"1"})");
    // Enough data to be spread over worker threads when there are any.
    for (int i = 0; i < 24; ++i) {
      std::string contents;
      for (int line = 0; line < 4000; ++line)
        contents += "let v" + std::to_string(line * i) + ";\n";
      dir_.put("plugin/lib/m" + std::to_string(i) + ".js", contents);
    }
    EXPECT_EQ(dir_.keygen().status, 0);
    chmod(dir_.path().c_str(), 0755);
    testing_support::giveToNobody(dir_.path());
  }

  RunResult pack(const std::string& out, RunOptions options = {}) {
    return dir_.pack(out, {}, std::move(options));
  }

  // A folder "locked" in which an unprivileged run may not make a file,
  // holding "p.crx" with `contents`, which that run may write.
  void lockedFolderWith(const std::string& contents) {
    const std::string locked = dir_ / "locked";
    fs::create_directory(locked);
    writeText(locked + "/p.crx", contents);
    if (testing_support::runningAsRoot()) {
      testing_support::giveToNobody(locked + "/p.crx");  // the folder stays root's
    } else {
      chmod(locked.c_str(), 0555);
    }
  }

  PluginFolder dir_;
};

// With no thread to be had beyond its own, pack does all the work on the
// calling thread and writes the same archive, a file compressed in parts
// included.
TEST_F(PackLimitsTest, NoWorkerThreadsSameArchive) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  std::string big;
  for (int i = 0; big.size() < (17 << 20); ++i) big += "chunk " + std::to_string(i % 5003) + ";\n";
  writeText(dir_ / "plugin/big.js", big);
  ASSERT_EQ(pack("free.crx").status, 0);
  // LeakSanitizer needs a thread of its own at exit, which the limit denies.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string noLeakCheck =
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  const RunResult r = pack(
      "limited.crx", RunOptions{.processLimit = 1, .env = {noLeakCheck}, .unprivileged = true});
  if (r.status == testing_support::kUnreachableStatus) GTEST_SKIP() << "binary out of reach";
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("✓ 打包完成: limited.crx\n  扩展 ID: ")) << r.err;
  EXPECT_EQ(crxtest::archiveOf(readText(dir_ / "limited.crx")),
            crxtest::archiveOf(readText(dir_ / "free.crx")));

  // crxverify inflates on the calling thread alone, with the same report.
  const RunOptions limited{.processLimit = 1, .env = {noLeakCheck}, .unprivileged = true};
  const RunResult free = dir_.crxverify({"-archive", "limited.crx"});
  const RunResult verified = dir_.crxverify({"-archive", "limited.crx"}, limited);
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, free.out);
}

// A crypto configuration that switches off every algorithm, through the
// environment variable the crypto library would obey: neither program
// loads it.
TEST_F(PackLimitsTest, OutsideCryptoConfigurationIsNotLoaded) {
  writeText(dir_ / "null.cnf",
            "openssl_conf = init\n[init]\nproviders = providers\n"
            "[providers]\nnull = null\n[null]\nactivate = 1\n");
  const RunOptions options{.env = {"OPENSSL_CONF=" + dir_ / "null.cnf"}};
  const RunResult keygen = dir_.plugseal({"keygen", "-out", "fresh.pem"}, options);
  EXPECT_EQ(keygen.status, 0) << keygen.err;
  const RunResult packed = dir_.pack("p.crx", {"-publisher-pem", "key.pem"}, options);
  EXPECT_EQ(packed.status, 0) << packed.err;
  const RunResult verified = dir_.crxverify({"p.crx"}, options);
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

// A pipe as the output, reached through /dev/fd as `-out >(cat > k.pem)`
// reaches it, is written in place.
TEST_F(PackLimitsTest, PipesAreWrittenInPlace) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  const std::string bin = std::string("'") + PLUGSEAL_BINARY + "'";
  const struct {
    std::string script;
    std::string file;
    std::string begins;
  } cases[] = {
      {bin + " keygen -out /dev/fd/3 3>&1 >/dev/null | cat > a.pem", "a.pem", "-----BEGIN EC"},
      {bin + " keygen -out >(cat > b.pem); wait $!", "b.pem", "-----BEGIN EC"},
      {bin + " pack -dir plugin -key key.pem -out /dev/fd/3 3>&1 >/dev/null | cat > c.crx", "c.crx",
       "Cr24"},
  };
  for (const auto& c : cases) {
    const RunResult r = dir_.run("/bin/bash", {"-c", c.script});
    EXPECT_EQ(r.status, 0) << c.script << "\n" << r.err;
    EXPECT_TRUE(readText(dir_ / c.file).starts_with(c.begins)) << c.script;
  }
  EXPECT_EQ(readText(dir_ / "a.pem").size(), 227u);
}

// In a sticky folder such as /tmp, another user's writable file cannot be
// replaced by a rename; it is written in place, and keeps its owner.
TEST_F(PackLimitsTest, ARefusedRenameWritesInPlace) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  if (!testing_support::runningAsRoot()) GTEST_SKIP() << "needs a file of another user";
  const std::string shared = dir_ / "shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 01777);
  for (const char* name : {"p.crx", "k.pem"}) {
    writeText(shared + "/" + name, "old");
    chmod((shared + "/" + name).c_str(), 0666);
  }
  const RunOptions asNobody{.unprivileged = true};
  const RunResult packed = pack("shared/p.crx", asNobody);
  if (packed.status == testing_support::kUnreachableStatus) GTEST_SKIP() << "binary out of reach";
  EXPECT_EQ(packed.status, 0) << packed.err;
  EXPECT_TRUE(readText(shared + "/p.crx").starts_with("Cr24"));
  const RunResult keygen = dir_.plugseal({"keygen", "-out", "shared/k.pem"}, asNobody);
  EXPECT_EQ(keygen.status, 0) << keygen.err;
  EXPECT_EQ(readText(shared + "/k.pem").size(), 227u);
  struct stat st {};
  ASSERT_EQ(stat((shared + "/p.crx").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 2);
}

// A folder the user may not write in cannot take a new file beside the
// package, but the package in it is the user's and may be written: it is
// written in place, the same file cut to its new size.
TEST_F(PackLimitsTest, AFolderThatTakesNoNewFileWritesInPlace) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  lockedFolderWith(std::string(200000, 'o'));
  struct stat before {};
  ASSERT_EQ(stat((dir_ / "locked/p.crx").c_str(), &before), 0);
  const RunResult packed = pack("locked/p.crx", {.unprivileged = true});
  if (packed.status == testing_support::kUnreachableStatus) GTEST_SKIP() << "binary out of reach";
  ASSERT_EQ(packed.status, 0) << packed.err;
  struct stat after {};
  ASSERT_EQ(stat((dir_ / "locked/p.crx").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_LT(after.st_size, 200000);
  const RunResult verified = dir_.crxverify({"-archive", "locked/p.crx"});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_EQ(namesIn(dir_ / "locked"), std::vector<std::string>{"p.crx"});
}

// Files written in place have room for their new size reserved before the
// first byte of any is written: a disk too full (strace fails the
// reservation of the package, or of the zip after it) or a limit on file
// sizes fails the run there, and the old files stay as they were, byte for
// byte.
TEST_F(PackLimitsTest, AFailedReservationKeepsTheFilesWrittenInPlace) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  const std::string old(200000, 'o');
  lockedFolderWith(old);
  writeText(dir_ / "locked/p.zip", "old zip");
  testing_support::giveToNobody(dir_ / "locked/p.zip");
  const std::string strace = "/usr/bin/strace";
  const bool straceWorks = testing_support::straceWorks();
  const std::vector<std::string> args = {"pack",         "-dir",     "plugin",
                                         "-key",         "key.pem",  "-out",
                                         "locked/p.crx", "-zip-out", "locked/p.zip"};
  // strace fails the `nth` reservation, and runs the program as nobody
  // itself where the tests run as root.
  const auto failingReservation = [&](int nth) {
    std::vector<std::string> traced = {"-qq",
                                       "-o",
                                       "/dev/null",
                                       "-e",
                                       "trace=fallocate",
                                       "-e",
                                       "inject=fallocate:error=ENOSPC:when=" + std::to_string(nth)};
    if (testing_support::runningAsRoot()) traced.insert(traced.end(), {"-u", "nobody"});
    traced.push_back(testing_support::plugsealProgram());
    traced.insert(traced.end(), args.begin(), args.end());
    return dir_.run(strace, traced, {.env = testing_support::tracedEnvironment()});
  };
  const struct {
    const char* what;
    int failedReservation;  // 0: none, the size limit fails instead
    std::string fatal;
  } cases[] = {
      {"no room for the package", 1, "plugseal: write locked/p.crx: No space left on device\n"},
      {"no room for the zip", 2, "plugseal: write locked/p.zip: No space left on device\n"},
      {"a limit on file sizes", 0, "plugseal: write locked/p.crx: File too large\n"},
  };
  for (const auto& c : cases) {
    if (c.failedReservation > 0 && !straceWorks) continue;
    const RunResult r = c.failedReservation > 0
                            ? failingReservation(c.failedReservation)
                            : dir_.plugseal(args, {.fileSizeLimit = 20000, .unprivileged = true});
    if (r.status == testing_support::kUnreachableStatus) GTEST_SKIP() << "binary out of reach";
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.fatal);
    EXPECT_TRUE(readText(dir_ / "locked/p.crx") == old) << c.what;
    EXPECT_EQ(readText(dir_ / "locked/p.zip"), "old zip") << c.what;
    EXPECT_EQ(namesIn(dir_ / "locked"), (std::vector<std::string>{"p.crx", "p.zip"})) << c.what;
  }
}

// With too few descriptors to list every folder of the tree, the run says
// so ("Too many open files"), at whatever depth they run out, never a
// reason of its own making ("Bad file descriptor").
TEST_F(PackLimitsTest, RunningOutOfDescriptorsSaysSo) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // With a handful of descriptors, the sanitizers' own runtime fails first
  // (starting a thread, reading /proc) and reports that instead.
  GTEST_SKIP() << "sanitizer runtime";
#endif
  dir_.put("plugin/a/b/c/d/e/f.js", "f");
  int inTheWalk = 0;
  for (int limit = 5; limit <= 24; ++limit) {
    const RunResult r = pack("p.crx", {.openFileLimit = limit});
    if (r.status == 0) continue;
    EXPECT_EQ(r.status, 1) << limit;
    EXPECT_TRUE(r.err.starts_with("plugseal: ")) << limit << ": " << r.err;
    EXPECT_TRUE(r.err.ends_with(": Too many open files\n")) << limit << ": " << r.err;
    if (r.err.starts_with("plugseal: 读目录 plugin: open plugin/a")) ++inTheWalk;
  }
  EXPECT_GT(inTheWalk, 1);
  EXPECT_EQ(pack("p.crx", {.openFileLimit = 24}).status, 0);
}

}  // namespace
