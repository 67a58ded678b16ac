// The archive rules, on packages whose archives are forged to fool a reader
// or exhaust it; each is validly signed, so only the archive check can
// refuse it. The verdict must not depend on the number of threads, nor on
// whether the package is read from memory or from a file.

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "crxverify/crxverify.h"
#include "tests/support/crx_builder.h"
#include "tests/support/test_keys.h"
#include "tests/support/zip_forge.h"

namespace crxverify {
namespace {

using crxtest::Bytes;
using crxtest::ForgedEntry;
using crxtest::ForgedZip;
using crxtest::text;

const std::string& developerPem() {
  static const std::string pem = testkeys::ecSec1Pem("P-256");
  return pem;
}

// A package file that goes with the test.
class PackageFile {
 public:
  explicit PackageFile(const Bytes& package) {
    static std::atomic<int> count = 0;
    path_ =
        (std::filesystem::temp_directory_path() /
         ("archive-scan-" + std::to_string(::getpid()) + "-" + std::to_string(count++) + ".crx"))
            .string();
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));
  }
  ~PackageFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

VerifyOptions checking(unsigned threads) {
  VerifyOptions options;
  options.CheckArchive = true;
  options.Threads = threads;
  return options;
}

// The archive check's message for `archive`, signed as pack signs it: "ok",
// or the detail of a bad-format verdict; the same for every thread count
// and from a file as from memory, or a message that says which differed.
std::string verdictOf(const Bytes& archive) {
  const Bytes package = crxtest::developerPackage(developerPem(), archive).bytes;
  const VerifyReport first = VerifyPackage(package, checking(1));
  for (const unsigned threads : {2u, 4u}) {
    const VerifyReport other = VerifyPackage(package, checking(threads));
    if (other.Message != first.Message) return "threads " + std::to_string(threads) + " differ";
  }
  const PackageFile file(package);
  const Result<VerifyReport> fromFile = VerifyPackageFile(file.path(), checking(0));
  if (!fromFile || fromFile->Message != first.Message) return "the file's report differs";
  if (first.OK()) return first.Message;
  if (first.Verdict != VerifyBadFormat) return "not a bad format: " + first.Message;
  constexpr std::string_view kPrefix = "签名或公钥格式非法: ";
  return first.Message.substr(kPrefix.size());
}

ForgedEntry entry(std::string name, std::string_view contents) {
  ForgedEntry e;
  e.name = std::move(name);
  e.contents = text(contents);
  return e;
}

ForgedZip zipOf(std::vector<ForgedEntry> entries) {
  ForgedZip zip;
  zip.entries = std::move(entries);
  return zip;
}

// `thing` with `change` made to it.
template <typename T, typename Change>
T with(T thing, Change change) {
  change(thing);
  return thing;
}

TEST(ArchiveRules, ForgedArchivesAreRefused) {
  const ForgedEntry a = entry("a.js", "console.log('a')");
  const ForgedEntry b = entry("b.js", std::string(5000, 'b'));
  const ForgedEntry manifest = entry("manifest.json", "{}");
  const Bytes junk = text("junk");
  const struct {
    const char* name;
    ForgedZip zip;
    std::string verdict;
  } cases[] = {
      {"well formed", zipOf({a, b, manifest}), "ok"},
      {"stored, no descriptors, zip64 end records and a comment",
       with(zipOf({with(a, [](auto& e) { e.method = 0; }),
                   with(b, [](auto& e) { e.descriptor = false; })}),
            [&](auto& z) {
              z.comment = junk;
              z.zip64 = true;
            }),
       "ok"},
      {"a folder entry", zipOf({entry("d/", ""), entry("d/x", "x")}), "ok"},
      {"no entries", zipOf({}), "ok"},
      // Two entries of one name: unzip tools keep the last.
      {"a name twice", zipOf({a, b, with(a, [](auto& e) { e.contents = text("evil()"); })}),
       "归档条目 \"a.js\" 出现了不止一次"},
      {"a second manifest", zipOf({manifest, a, manifest}),
       "归档条目 \"manifest.json\" 出现了不止一次"},
      {"one local header listed twice", zipOf({with(a, [](auto& e) { e.extraListings = 1; })}),
       "归档条目 \"a.js\" 出现了不止一次"},
      {"a second name for a local header",
       zipOf({a, with(b, [](auto& e) { e.offsetShift = -71; })}),
       "归档条目 \"b.js\" 的本地文件头应在偏移 71 处，中央目录记的却是 0"},
      {"an unlisted local entry in front", zipOf({with(b, [](auto& e) { e.listed = false; }), a}),
       "归档条目 \"a.js\" 的本地文件头应在偏移 0 处，中央目录记的却是 73"},
      {"bytes in front", with(zipOf({a}), [&](auto& z) { z.before = junk; }),
       "归档条目 \"a.js\" 的本地文件头应在偏移 0 处，中央目录记的却是 4"},
      {"bytes between entries", zipOf({with(a, [&](auto& e) { e.gapAfter = junk; }), b}),
       "归档条目 \"b.js\" 的本地文件头应在偏移 71 处，中央目录记的却是 75"},
      {"bytes before the directory", zipOf({a, with(b, [&](auto& e) { e.gapAfter = junk; })}),
       "归档不是合法的 zip: 最后一项与中央目录之间有 4 个多余的字节"},
      {"bytes after the end record", with(zipOf({a}), [&](auto& z) { z.afterEnd = junk; }),
       "归档不是合法的 zip: 找不到目录结尾记录"},
      {"another local name", zipOf({with(a, [](auto& e) { e.localName = "a.jS"; })}),
       "归档条目 \"a.js\" 的本地文件头与中央目录不符"},
      {"other local flags", zipOf({with(a, [](auto& e) { e.localFlags = 0x0808; })}),
       "归档条目 \"a.js\" 的本地文件头与中央目录不符"},
      {"another local method", zipOf({with(a, [](auto& e) { e.localMethod = 0; })}),
       "归档条目 \"a.js\" 的本地文件头与中央目录不符"},
      {"a wrong CRC-32", zipOf({a, with(b, [](auto& e) { e.centralCrc = 7; })}),
       "归档条目 \"b.js\" 的 CRC-32 不符"},
      {"a larger size", zipOf({with(b, [](auto& e) { e.centralSize = 5001; })}),
       "归档条目 \"b.js\" 无法解压到记录的大小"},
      {"data behind the DEFLATE stream", zipOf({with(b, [&](auto& e) { e.dataTail = junk; })}),
       "归档条目 \"b.js\" 无法解压到记录的大小"},
      {"not DEFLATE", zipOf({with(b, [&](auto& e) { e.data = junk; })}),
       "归档条目 \"b.js\" 无法解压到记录的大小"},
      {"a descriptor without its signature",
       zipOf({with(a, [](auto& e) { e.descriptorSignature = false; }), b}),
       "归档条目 \"a.js\" 的数据描述符不符"},
      {"a wide descriptor for small sizes",
       zipOf({with(a, [](auto& e) { e.wideDescriptor = true; }), b}),
       "归档条目 \"a.js\" 的数据描述符不符"},
      {"a stored size that differs",
       zipOf({with(a,
                   [](auto& e) {
                     e.method = 0;
                     e.centralSize = 3;
                   })}),
       "归档条目 \"a.js\" 的大小不符"},
      {"an impossible size", zipOf({with(a, [](auto& e) { e.centralSize = 1u << 30; })}),
       "归档条目 \"a.js\" 的大小不可能"},
      {"bzip2", zipOf({with(a, [](auto& e) { e.method = 12; })}),
       "归档条目 \"a.js\" 的压缩方式不支持"},
      {"encrypted", zipOf({with(a, [](auto& e) { e.moreFlags = 1; })}), "归档条目 \"a.js\" 已加密"},
      {"a folder with contents", zipOf({entry("d/", "x")}), "归档条目 \"d/\" 是目录，却有内容"},
      {"a file where a folder is", zipOf({entry("d", "x"), entry("d/x", "x")}),
       "归档条目 \"d\" 与 \"d/x\" 冲突：一个是文件，另一个在它下面"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdictOf(crxtest::forgeZip(c.zip)), c.verdict) << c.name;
  }
}

TEST(ArchiveRules, NamesMustUnpackInsideTheFolder) {
  using namespace std::string_literals;
  for (const std::string& name : {"../x"s, "a/../../x"s, "/etc/x"s, "\\x"s, "C:x"s, "a//b"s, "./a"s,
                                  "a/./b"s, "a\\..\\b"s, "a/"s, "a\0b"s, ""s}) {
    const std::string verdict = verdictOf(crxtest::forgeZip(zipOf({entry(name, "x")})));
    if (name == "a/") {
      EXPECT_EQ(verdict, "归档条目 \"a/\" 是目录，却有内容");
    } else {
      EXPECT_EQ(verdict, "归档条目 \"" + name + "\" 的名字不安全") << name;
    }
  }
  for (const std::string name : {"a..b", "..a", "a\\b", "名字/说明.txt", "~a"}) {
    EXPECT_EQ(verdictOf(crxtest::forgeZip(zipOf({entry(name, "x")}))), "ok") << name;
  }
}

// Entries too big to inflate in one call are inflated in a stream, with the
// same rules.
TEST(ArchiveRules, BigEntriesStreamWithTheSameRules) {
  ForgedEntry big = entry("big.bin", "");
  big.contents = Bytes(24u << 20, 'z');
  big.contents[12345] = 'y';
  const auto changed = [&](auto change) {
    ForgedEntry e = big;
    change(e);
    return crxtest::forgeZip(zipOf({entry("a", "a"), e, entry("c", "c")}));
  };
  EXPECT_EQ(verdictOf(changed([](auto&) {})), "ok");
  EXPECT_EQ(verdictOf(changed([](auto& e) { e.method = 0; })), "ok");
  EXPECT_EQ(verdictOf(changed([](auto& e) { e.centralCrc = 1; })),
            "归档条目 \"big.bin\" 的 CRC-32 不符");
  EXPECT_EQ(verdictOf(changed([](auto& e) { e.centralSize = (24u << 20) - 1; })),
            "归档条目 \"big.bin\" 无法解压到记录的大小");
  EXPECT_EQ(verdictOf(changed([](auto& e) { e.dataTail = text("junk"); })),
            "归档条目 \"big.bin\" 无法解压到记录的大小");
}

// The end records that many entries or large sizes call for are read: the
// zip64 record is found through its locator, and must be where it says.
TEST(ArchiveRules, Zip64EndRecordsMustBeWhereTheLocatorSays) {
  Bytes archive =
      crxtest::forgeZip(with(zipOf({entry("a.txt", "a")}), [](auto& z) { z.zip64 = true; }));
  EXPECT_EQ(verdictOf(archive), "ok");
  archive[archive.size() - 22 - 20 + 8] ^= 1;
  EXPECT_EQ(verdictOf(archive), "归档不是合法的 zip: zip64 目录结尾记录无效");
}

// A caller that shows progress is told how far the reading went, in order,
// up to the whole package.
TEST(ArchiveRules, ProgressReachesTheWholePackage) {
  ForgedEntry big = entry("big.bin", "");
  big.contents = Bytes(3u << 20, 'z');
  big.method = 0;  // stored, so that the package is big enough to take several reads
  const Bytes archive = crxtest::forgeZip(zipOf({entry("a", "a"), big}));
  const PackageFile file(crxtest::developerPackage(developerPem(), archive).bytes);
  const uint64_t size = std::filesystem::file_size(file.path());
  std::vector<uint64_t> told;
  VerifyOptions options = checking(2);
  options.Progress = [&](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, size);
    told.push_back(done);
  };
  const Result<VerifyReport> report = VerifyPackageFile(file.path(), options);
  ASSERT_TRUE(report && report->OK()) << (report ? report->Message : report.error().message());
  ASSERT_GE(told.size(), 2u);
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_EQ(told.back(), size);
}

}  // namespace
}  // namespace crxverify
