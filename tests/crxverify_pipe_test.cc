// crxverify of a package that comes through a pipe: read once, front to
// back, with the report its file gives; a header that fails fails at once,
// and a copy for -archive leaves nothing behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::writeText;

// A run that wrote a file this big would be copying what it should refuse.
constexpr long long kMostWritten = 64LL << 20;

class CrxverifyPipeTest : public testing::Test {
 protected:
  CrxverifyPipeTest() {
    dir_.writePlugin(R"({"name":"p","version":"1","manifest_version":3})",
                     {{"app.js", std::string(300000, 'a')}, {"b/c.txt", "c"}});
    EXPECT_EQ(dir_.keygen().status, 0);
    EXPECT_EQ(dir_.pack("p.crx").status, 0);
  }

  void SetUp() override {
    if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX pipes";
  }

  RunOptions options() const { return {.fileSizeLimit = kMostWritten, .timeoutSeconds = 60}; }

  // crxverify `args` `from`, a file in the folder or a device.
  RunResult fromFile(const std::vector<std::string>& args, const std::string& from) const {
    std::vector<std::string> all = args;
    all.push_back(from);
    return dir_.crxverify(all, options());
  }

  // crxverify `args` /dev/stdin, with `from` fed through a pipe.
  RunResult fromPipe(const std::vector<std::string>& args, const std::string& from) const {
    std::string command = "cat '" + from + "' | '" + testing_support::crxverifyProgram() + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    return dir_.run("/bin/sh", {"-c", command + " /dev/stdin"}, options());
  }

  PluginFolder dir_;
};

// Whatever the mode and whatever the package, the pipe gives the report,
// the line and the status that the file gives.
TEST_F(CrxverifyPipeTest, EveryModeGivesTheFilesReport) {
  const std::string good = readText(dir_ / "p.crx");
  const uint32_t headerLength = static_cast<uint8_t>(good[8]) | static_cast<uint8_t>(good[9]) << 8 |
                                static_cast<uint8_t>(good[10]) << 16;
  const size_t archiveAt = 12 + headerLength;
  std::string flipped = good;
  flipped[good.size() - 30] ^= 0x01;
  const std::vector<std::pair<std::string, std::string>> packages = {
      {"p.crx", good},
      {"flipped.crx", flipped},
      {"short.crx", good.substr(0, 7)},
      {"no-archive.crx", good.substr(0, archiveAt)},
      {"one-byte.crx", good.substr(0, archiveAt + 1)},
      {"cut.crx", good.substr(0, good.size() - 1)},
  };
  const std::vector<std::vector<std::string>> modes = {
      {},
      {"-archive"},
      {"-src", "plugin"},
      {"-archive", "-publisher-key-hash", std::string(64, 'a')}};
  for (const auto& [name, bytes] : packages) {
    writeText(dir_ / name, bytes);
    for (const auto& mode : modes) {
      const RunResult file = fromFile(mode, name);
      const RunResult pipe = fromPipe(mode, name);
      EXPECT_EQ(pipe.status, file.status) << name << " " << mode.size();
      EXPECT_EQ(pipe.out, file.out) << name << " " << mode.size();
      EXPECT_EQ(pipe.err, file.err) << name << " " << mode.size();
      if (name == "p.crx" && mode.size() < 3) {
        EXPECT_EQ(pipe.status, 0) << pipe.err;
      }
    }
  }
}

// /dev/zero never ends, and never holds "Cr24": the header fails at once,
// before anything is copied (a copy would meet the file-size limit).
TEST_F(CrxverifyPipeTest, EndlessZerosFailAtOnce) {
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-archive"}, {"-src", "plugin"}}) {
    const RunResult r = fromFile(mode, "/dev/zero");
    EXPECT_EQ(r.status, 1) << mode.size();
    EXPECT_EQ(r.err, "crxverify: crx 头非法: 不是有效的 crx3 文件\n") << mode.size();
    EXPECT_TRUE(
        r.out.starts_with(R"({"extensionId":"","message":"crx 头非法: 不是有效的 crx3 文件",)"))
        << r.out;
  }
}

}  // namespace
