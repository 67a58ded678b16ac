// A package read once, front to back, as from a pipe: the same verdict as
// its file gives, and a copy for the archive check that stops at a bound.
// A regular file read through a PackageStream stands in for the pipe.

#include "crxverify/package_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "crxcore/crx_format.h"
#include "crxverify/crxverify.h"
#include "crxverify/file_calls.h"
#include "crxverify/package_check.h"
#include "tests/support/crx_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_keys.h"

namespace crxverify {
namespace {

using testing_support::namesIn;
using testing_support::TempDir;

std::string textOf(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

class PackageStreamTest : public testing::Test {
 protected:
  // `bytes` as a stream that reads them once.
  std::unique_ptr<PackageStream> streamOf(const Bytes& bytes) {
    const std::string path = dir_ / ("stream" + std::to_string(streams_++));
    testing_support::writeText(path, textOf(bytes));
    const int fd = openForReading(path);
    EXPECT_GE(fd, 0);
    return std::make_unique<PackageStream>(fd, "stream");
  }

  // The verdict for `bytes` read from a stream, or the failure to read it.
  std::string streamVerdict(const Bytes& bytes, const VerifyOptions& options) {
    PackageFile file;
    file.stream = streamOf(bytes);
    Result<PackageCheck> check = PackageCheck::open(file);
    if (!check) return "failed: " + check.error().message();
    Result<PackageCheck::Outcome> outcome = check->finish(options);
    if (!outcome) return "failed: " + outcome.error().message();
    return std::to_string(outcome->report.Verdict.value) + " " + outcome->report.Message + " " +
           outcome->report.ExtensionID + " " + std::to_string(outcome->report.Proofs.size());
  }

  std::string fileVerdict(const Bytes& bytes, const VerifyOptions& options) {
    const std::string path = dir_ / "package.crx";
    testing_support::writeText(path, textOf(bytes));
    Result<VerifyReport> report = VerifyPackageFile(path, options);
    if (!report) return "failed: " + report.error().message();
    return std::to_string(report->Verdict.value) + " " + report->Message + " " +
           report->ExtensionID + " " + std::to_string(report->Proofs.size());
  }

  TempDir dir_;
  TempDir temporary_;  // the folder of the copies, to be left empty
  int streams_ = 0;
};

// Every way a package can end early or lie about its header, and a good
// one: the verdict and message are those of the file, in both modes.
TEST_F(PackageStreamTest, TheVerdictIsTheFilesWhereverThePackageEnds) {
  const std::string pem = testkeys::ecSec1Pem("P-256");
  const Bytes archive = crxtest::storedZip({{"manifest.json", Bytes{'{', '}'}}});
  const Bytes good = crxtest::developerPackage(pem, archive).bytes;
  const size_t headerEnd = crxtest::headerEnd(good);
  std::vector<Bytes> packages = {good, {}, crxtest::flipped(good, good.size() - 30)};
  for (const size_t end : {size_t{3}, size_t{11}, size_t{12}, size_t{13}, headerEnd - 1, headerEnd,
                           headerEnd + 1, good.size() - 1}) {
    packages.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(end));
  }
  const auto withPreamble = [&](size_t at, Bytes replacement) {
    Bytes changed = good;
    std::copy(replacement.begin(), replacement.end(), changed.begin() + static_cast<ptrdiff_t>(at));
    return changed;
  };
  packages.push_back(withPreamble(0, crxtest::text("Cr23")));
  packages.push_back(withPreamble(4, crxtest::le32(2)));
  packages.push_back(withPreamble(8, crxtest::le32(0)));
  packages.push_back(withPreamble(8, crxtest::le32(static_cast<uint32_t>(good.size()))));
  // A header over 8 MiB, with and without the bytes it claims behind it.
  const uint32_t big = (8u << 20) + 1;
  Bytes claimsBig = withPreamble(8, crxtest::le32(big));
  packages.push_back(claimsBig);
  claimsBig.resize(size_t{big} + 13, 0);
  packages.push_back(claimsBig);
  claimsBig.pop_back();
  packages.push_back(claimsBig);

  for (const Bytes& package : packages) {
    for (const bool archiveChecked : {false, true}) {
      const VerifyOptions options{.RequiredKeyHashes = {}, .CheckArchive = archiveChecked};
      EXPECT_EQ(streamVerdict(package, options), fileVerdict(package, options))
          << package.size() << " bytes, archive " << archiveChecked;
    }
  }
  EXPECT_EQ(streamVerdict(good, {.RequiredKeyHashes = {}, .CheckArchive = true}).substr(0, 5),
            "0 ok ");
}

TEST_F(PackageStreamTest, TheHeadStopsWhereAFileWouldFailWhateverFollows) {
  const struct {
    Bytes package;
    uint64_t maxHeader;
    size_t kept;
    uint64_t seen;
    size_t left;  // what the stream holds still
  } cases[] = {
      {crxtest::text("Cr2"), 8, 3, 3, 0},
      {crxtest::join({crxtest::text("Cr25"), crxtest::le32(3), crxtest::le32(5), Bytes(20)}), 8, 12,
       12, 20},
      {crxtest::join({crxtest::text("Cr24"), crxtest::le32(2), crxtest::le32(5), Bytes(20)}), 8, 12,
       12, 20},
      {crxtest::join({crxtest::text("Cr24"), crxtest::le32(3), crxtest::le32(0), Bytes(20)}), 8, 12,
       12, 20},
      {crxtest::join({crxtest::text("Cr24"), crxtest::le32(3), crxtest::le32(5), Bytes(20)}), 8, 18,
       18, 14},
      {crxtest::join({crxtest::text("Cr24"), crxtest::le32(3), crxtest::le32(5), Bytes(3)}), 8, 15,
       15, 0},
      // Over the most that is kept: passed over, and only counted.
      {crxtest::join({crxtest::text("Cr24"), crxtest::le32(3), crxtest::le32(9), Bytes(20)}), 8, 12,
       22, 10},
  };
  for (const auto& c : cases) {
    const std::unique_ptr<PackageStream> stream = streamOf(c.package);
    const Result<StreamHead> head = readStreamHead(*stream, c.maxHeader);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->bytes, Bytes(c.package.begin(), c.package.begin() + c.kept));
    EXPECT_EQ(head->sizeSeen, c.seen);
    EXPECT_EQ(stream->skip(100).value_or(99), c.left);
  }
}

TEST_F(PackageStreamTest, TheCopyHoldsThePackageUpToTheBound) {
  const Bytes head = crxtest::text("Cr24 head");
  const Bytes rest(size_t{3} << 20, 'r');  // more than one read
  const uint64_t whole = head.size() + rest.size();
  const struct {
    uint64_t bound;
    std::string failure;
  } cases[] = {
      {whole, ""},
      {uint64_t{4} << 20, ""},
      {whole - 1, "read stream: 包不是普通文件，超过 " + std::to_string(whole - 1) +
                      " 字节时无法检查归档，请先把它存成文件再验证"},
      {uint64_t{3} << 20,
       "read stream: 包不是普通文件，超过 3 MiB 时无法检查归档，请先把它存成文件再验证"},
      {4, "read stream: 包不是普通文件，超过 4 字节时无法检查归档，请先把它存成文件再验证"},
  };
  for (const auto& c : cases) {
    {
      const std::unique_ptr<PackageStream> stream = streamOf(rest);
      Result<std::unique_ptr<PackageSource>> copy =
          copyToTemporary(*stream, head, c.bound, temporary_.path());
      if (!c.failure.empty()) {
        ASSERT_FALSE(copy) << c.bound;
        EXPECT_EQ(copy.error().message(), c.failure);
      } else {
        ASSERT_TRUE(copy) << copy.error().message();
        ASSERT_EQ((*copy)->size(), whole);
        Bytes back(whole);
        ASSERT_TRUE((*copy)->read(0, back));
        EXPECT_EQ(back, crxtest::join({head, rest}));
      }
    }
    EXPECT_EQ(namesIn(temporary_.path()), std::vector<std::string>()) << c.bound;
  }
  const std::unique_ptr<PackageStream> stream = streamOf(rest);
  EXPECT_TRUE(copyToTemporary(*stream, head, whole, dir_ / "missing")
                  .error()
                  .message()
                  .starts_with("open 临时文件: "));
}

}  // namespace
}  // namespace crxverify
