// pack through the built binary: outputs, statuses and the package it writes.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>

#include "crxcore/bytes.h"
#include "crxverify/crxverify.h"
#include "pack/manifest.h"
#include "tests/support/crx_builder.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"
#include "tests/support/source_files.h"
#include "tests/support/test_keys.h"
#include "zip/writer.h"

namespace {

namespace fs = std::filesystem;
using crxtest::Bytes;
using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeText;

// Filled by parseSummary from the line pack prints on stdout; the tests compare it with what the
// package itself holds.
struct Summary {
  std::string crxPath, extensionId, manifestKey, publicKeyDerHex;
  bool publisherApplied = false;
};

// Parses the one summary line, checking its exact shape and member order.
std::optional<Summary> parseSummary(const std::string& out) {
  // The lengths are those of a P-256 public key in DER form, 91 bytes: 182 hex digits, or 31
  // base64 groups of four that end in "==" since 91 leaves one byte over after 30 groups of three.
  // A summary with a further member, such as previousVersion, does not match.
  static const std::regex kLine(
      R"re(\{"crxPath":"([^"\\]*)","extensionId":"([a-p]{32})",)re"
      R"re("manifestKey":"([A-Za-z0-9+/]{122}==)","publicKeyDerHex":"([0-9a-f]{182})",)re"
      R"re("publisherApplied":(true|false)\}\n)re");
  std::smatch m;
  if (!std::regex_match(out, m, kLine)) return std::nullopt;
  return Summary{m[1], m[2], m[3], m[4], m[5] == "true"};
}

// Takes two digits for each byte, so "04ff" gives 4 and 255; an odd digit at the end is dropped.
// std::stoi throws on text that does not start with a hex digit, which parseSummary's pattern
// rules out for its callers.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Standard base64 with padding. A single byte 0x4d makes n 0x4d0000, whose top two groups of six
// bits are 19 and 16, and so gives "TQ==".
std::string base64(const Bytes& data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    const uint32_t n = data[i] << 16 | (i + 1 < data.size() ? data[i + 1] << 8 : 0) |
                       (i + 2 < data.size() ? data[i + 2] : 0);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    // A missing second or third byte was counted as zero in n; '=' marks its place so that it is
    // not taken for data.
    out += i + 1 < data.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// A package file split into its header and archive.
struct Package {
  Bytes bytes;
  Bytes header;
  Bytes archive;
};

// A CRX file starts with 12 bytes, the last four holding the header's length; the header and then
// the archive follow. With a length of 556 the archive starts at byte 568. A file under 12 bytes
// comes back with both parts empty. For longer ones the length must fit within the file, as the
// iterators are built from it directly.
Package readPackage(const std::string& path) {
  const std::string text = readText(path);
  Package p{{text.begin(), text.end()}, {}, {}};
  if (p.bytes.size() < 12) return p;
  // The length is stored with its lowest byte first.
  const uint32_t h = p.bytes[8] | p.bytes[9] << 8 | p.bytes[10] << 16 | p.bytes[11] << 24;
  p.header.assign(p.bytes.begin() + 12, p.bytes.begin() + 12 + h);
  p.archive.assign(p.bytes.begin() + 12 + h, p.bytes.end());
  return p;
}

// The archive's entry names and one entry's contents, read with unzip.
struct ArchiveView {
  // One name a line, in the order of the archive, so comparing it checks the order of the entries
  // too.
  std::string names;
  std::string manifest;
};

// Reads the archive with the system's unzip instead of the project's own code: -Z1 prints bare
// names and -p the contents alone. The exit statuses are not passed on; callers judge by the text.
ArchiveView viewArchive(const Bytes& archive) {
  TempDir dir;
  writeText(dir / "a.zip", std::string(archive.begin(), archive.end()));
  const RunResult list = testing_support::run("/usr/bin/unzip", {"-Z1", dir / "a.zip"});
  const RunResult manifest =
      testing_support::run("/usr/bin/unzip", {"-p", dir / "a.zip", "manifest.json"});
  return {list.out, manifest.out};
}

// The developer key is dev.pem, as the runs that spell out their options name it.
class PackTest : public testing::Test {
 protected:
  // The manifest has spaces, newlines and unsorted members so that a test can see how pack
  // rewrites it. The file .hidden must never turn up among the entries.
  PackTest() {
    dir_.writePlugin(
        "{\n  \"name\": \"demo\",\n  \"version\": \"1.0\",\n  \"manifest_version\": 3\n}\n",
        {{"js/app.js", "console.log('hi');\n"}, {".hidden", "secret"}});
    const RunResult keygen = dir_.keygen();
    EXPECT_EQ(keygen.status, 0);
    std::smatch m;
    // keygen prints the ID on stderr. If the line is not found, keygenId_ stays empty and the
    // comparisons with it fail.
    static const std::regex kId("扩展 ID: ([a-p]{32})\n");
    if (std::regex_search(keygen.err, m, kId)) keygenId_ = m[1];
  }

  RunResult pack(const std::vector<std::string>& extra = {}) { return dir_.pack("out.crx", extra); }

  PluginFolder dir_{"dev.pem"};
  std::string keygenId_;
};

TEST_F(PackTest, WritesPackageAndSummary) {
  const RunResult r = pack();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "✓ 打包完成: out.crx\n  扩展 ID: " + keygenId_ + "\n");
  const auto summary = parseSummary(r.out);
  ASSERT_TRUE(summary.has_value()) << r.out;
  EXPECT_EQ(summary->crxPath, "out.crx");
  EXPECT_EQ(summary->extensionId, keygenId_);
  EXPECT_FALSE(summary->publisherApplied);

  struct stat st {};
  // The exact mode matters: a file made by mkstemp, for one, would have 0600 and fail here.
  ASSERT_EQ(stat((dir_ / "out.crx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  const Package p = readPackage(dir_ / "out.crx");
  const auto header = crxverify::ParseHeader(p.header);
  ASSERT_TRUE(header.has_value());
  ASSERT_EQ(header->Proofs.size(), 1u);
  const Bytes publicKey(header->Proofs[0].PublicKey.begin(), header->Proofs[0].PublicKey.end());
  // One key in three forms: the bytes in the header's proof, the hex in the summary and the base64
  // that also goes into the manifest.
  EXPECT_EQ(fromHex(summary->publicKeyDerHex), publicKey);
  EXPECT_EQ(summary->manifestKey, base64(publicKey));
  // The 16 bytes match the ID's 32 letters, as each letter from a to p stands for four bits.
  EXPECT_EQ(Bytes(header->CrxID.begin(), header->CrxID.end()).size(), 16u);

  const ArchiveView archive = viewArchive(p.archive);
  EXPECT_EQ(archive.names, "js/app.js\nmanifest.json\n");
  // Rewriting drops the whitespace and sorts the members by name, which puts the added "key"
  // first.
  EXPECT_EQ(archive.manifest,
            "{\"key\":\"" + summary->manifestKey +
                "\",\"manifest_version\":3,\"name\":\"demo\",\"version\":\"1.0\"}");
}

// The archive in the package is byte for byte the one-thread archive of the
// same files, with the key written into the manifest.
TEST_F(PackTest, ArchiveEqualsTheSingleThreadedBuild) {
  // A fixed seed gives the same files on every run, so a difference can be reproduced.
  std::mt19937 random(5);
  for (int i = 0; i < 40; ++i) {
    std::string contents(static_cast<size_t>(random() % 300'000), ' ');
    // Files with an even number use four letters and compress well; the others hold random bytes
    // that hardly compress. Sizes run from 0 to 299999 bytes.
    for (char& c : contents) c = static_cast<char>(i % 2 == 0 ? 'a' + random() % 4 : random());
    writeText(dir_ / ("plugin/data/f" + std::to_string(i) + ".bin"), contents);
  }
  const RunResult r = pack();
  ASSERT_EQ(r.status, 0) << r.err;
  const auto summary = parseSummary(r.out);
  ASSERT_TRUE(summary.has_value());

  auto files = testing_support::readDirFiles(dir_ / "plugin");
  ASSERT_TRUE(files.has_value());
  // A reference into the map, so the assignment below changes what buildZip receives. It must not
  // be used once the map has been moved.
  Bytes& manifest = files->at("manifest.json");
  // The result goes into a string of its own first, because the view passed in points at the very
  // bytes that assign() overwrites.
  const std::string rewritten = plugseal::pack::injectKey(
      std::string_view(reinterpret_cast<const char*>(manifest.data()), manifest.size()),
      summary->manifestKey);
  manifest.assign(rewritten.begin(), rewritten.end());
  const auto expected = testing_support::buildZip(std::move(*files), {.threads = 1});
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(readPackage(dir_ / "out.crx").archive, *expected);
}

TEST_F(PackTest, FailuresWriteNothing) {
  // nested has a manifest one level down and one spelled with a capital M; neither counts as
  // manifest.json at the top.
  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "nested/sub");
  writeText(dir_ / "nested/sub/manifest.json", "{}");
  writeText(dir_ / "nested/Manifest.json", "{}");
  writeText(dir_ / "notakey.pem", "hello");
  // The first row lacks both the folder and the key and expects the error about the key, so the
  // key has to be read before the folder. The other rows have one thing wrong each.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-dir", "missing", "-key", "nokey.pem", "-out", "o.crx"},
       "plugseal: 读私钥: open nokey.pem: No such file or directory\n"},
      {{"-dir", "plugin", "-key", "notakey.pem", "-out", "o.crx"},
       "plugseal: 解析私钥: 不是合法 PEM\n"},
      {{"-dir", "empty/", "-key", "dev.pem", "-out", "o.crx"},
       "plugseal: 目录 empty/ 下没有可打包的文件\n"},
      {{"-dir", "nested", "-key", "dev.pem", "-out", "o.crx"},
       "plugseal: nested 下没有 manifest.json\n"},
      {{"-dir", "plugin", "-key", "dev.pem", "-out", "no/such/dir/o.crx"},
       "plugseal: open no/such/dir/o.crx: No such file or directory\n"},
      {{"-dir", "plugin", "-key", "dev.pem", "-out", "o.crx", "-publisher-pem", "nopub.pem"},
       "plugseal: 读 publisher pem: open nopub.pem: No such file or directory\n"},
      {{"-dir", "plugin", "-key", "dev.pem", "-out", "o.crx", "-publisher-pem", "notakey.pem"},
       "plugseal: 解析 publisher pem: publisher key 不是合法 PEM\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"pack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = dir_.plugseal(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_FALSE(fs::exists(dir_ / "o.crx")) << c.err;
  }
  // With a good key the missing folder is what gets reported. Only the start of the message is
  // compared, so this run stays out of the table above.
  const RunResult missingDir =
      dir_.plugseal({"pack", "-dir", "missing", "-key", "dev.pem", "-out", "o.crx"});
  EXPECT_EQ(missingDir.status, 1);
  EXPECT_TRUE(missingDir.err.starts_with("plugseal: 读目录 missing: ")) << missingDir.err;
  EXPECT_FALSE(fs::exists(dir_ / "o.crx"));
}

TEST_F(PackTest, InvalidManifestIsPackedUnchanged) {
  // The comma before the brace makes this invalid JSON, so there is no object to add the key to
  // and the bytes must come through as they are.
  const std::string manifest = "{\"name\": \"demo\",}\n";
  writeText(dir_ / "plugin/manifest.json", manifest);
  ASSERT_EQ(pack().status, 0);
  EXPECT_EQ(viewArchive(readPackage(dir_ / "out.crx").archive).manifest, manifest);
}

TEST_F(PackTest, OutputInsideTheSourceIsNotPacked) {
  // The package lands in the folder being packed under an ending that says nothing about it, and
  // must still not appear among its own entries.
  const RunResult r = dir_.pack("plugin/pkg.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto summary = parseSummary(r.out);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->crxPath, "plugin/pkg.bin");
  EXPECT_TRUE(r.err.starts_with("✓ 打包完成: plugin/pkg.bin\n"));
  EXPECT_EQ(viewArchive(readPackage(dir_ / "plugin/pkg.bin").archive).names,
            "js/app.js\nmanifest.json\n");
}

TEST_F(PackTest, ReplacesAnExistingPackageWhole) {
  // 1 MiB of filler, far more than the new package needs: writing over it without cutting the file
  // would leave the old tail behind and the size at 1 MiB.
  writeText(dir_ / "out.crx", std::string(1 << 20, 'x'));
  ASSERT_EQ(pack().status, 0);
  const Package p = readPackage(dir_ / "out.crx");
  EXPECT_LT(p.bytes.size(), 1u << 20);
  EXPECT_TRUE(crxverify::ParseHeader(p.header).has_value());
  EXPECT_EQ(viewArchive(p.archive).names, "js/app.js\nmanifest.json\n");
}

// A reader that is gone before the summary is written loses it; the run
// still succeeds.
TEST_F(PackTest, ClosedStdoutStillSucceeds) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  // The reading side of the pipe exits at once, and PIPESTATUS[0] is the status of pack, not of
  // that reader. A run ended by SIGPIPE would show 141 here.
  const RunResult r =
      dir_.run("/bin/bash", {"-c", std::string("'") + PLUGSEAL_BINARY +
                                       "' pack -dir plugin -key dev.pem -out out.crx "
                                       "| exit 0; echo status=${PIPESTATUS[0]}"});
  EXPECT_EQ(r.out, "status=0\n");
  EXPECT_EQ(r.err, "✓ 打包完成: out.crx\n  扩展 ID: " + keygenId_ + "\n");
  EXPECT_TRUE(crxverify::ParseHeader(readPackage(dir_ / "out.crx").header).has_value());
}

TEST_F(PackTest, EmptyPublisherOptionIsNoPublisher) {
  // An option given with an empty value counts as not given: no file is opened, the summary says
  // false and the header has one proof.
  const RunResult r = pack({"-publisher-pem="});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(parseSummary(r.out)->publisherApplied);
  EXPECT_EQ(crxverify::ParseHeader(readPackage(dir_ / "out.crx").header)->Proofs.size(), 1u);
}

// The fields of a header in the order they stand.
std::vector<int64_t> fieldOrder(const Bytes& header) {
  std::vector<int64_t> order;
  // Each round reads a tag, a length and skips that many bytes, so it suits only headers whose
  // fields all carry a length. The field number is the tag without its low three bits: 0x1a, or
  // 26, gives 3, and 80002 gives 10000.
  for (size_t i = 0; i < header.size();) {
    const crxcore::Varint tag = crxcore::readVarint(crxcore::ByteView(header).subspan(i));
    const crxcore::Varint len =
        crxcore::readVarint(crxcore::ByteView(header).subspan(i + tag.count));
    order.push_back(static_cast<int64_t>(tag.value >> 3));
    i += tag.count + len.count + len.value;
  }
  return order;
}

TEST_F(PackTest, PublisherProofFollowsTheSignedData) {
  writeText(dir_ / "publisher.pem", testkeys::ecPkcs8Pem("P-256"));
  // The second round gives the developer key as the publisher key too; two proofs are expected
  // even when both hold the same key.
  for (const std::string publisher : {"publisher.pem", "dev.pem"}) {
    const RunResult r = pack({"-publisher-pem", publisher});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "✓ 打包完成: out.crx\n  扩展 ID: " + keygenId_ +
                         "\n  ✓ 已追加平台 publisher proof\n");
    const auto summary = parseSummary(r.out);
    ASSERT_TRUE(summary.has_value());
    EXPECT_TRUE(summary->publisherApplied);

    const Package p = readPackage(dir_ / "out.crx");
    // Field 3 is an ECDSA proof and 10000 the signed data. The publisher's proof is appended after
    // it, so the fields of one number do not stand together; grouping them would give 3, 3, 10000.
    EXPECT_EQ(fieldOrder(p.header), (std::vector<int64_t>{3, 10000, 3})) << publisher;
    const auto header = crxverify::ParseHeader(p.header);
    ASSERT_EQ(header->Proofs.size(), 2u);
    const Bytes signedData(header->SignedHeaderData.begin(), header->SignedHeaderData.end());
    // Both signatures cover the same input, the signed data and the archive, so adding the second
    // proof leaves the first one valid.
    const Bytes input = crxtest::signingInput(signedData, p.archive);
    // In the order of the proofs: the developer's key from the summary, then the key taken from
    // the publisher's PEM file.
    const Bytes expectedKeys[] = {fromHex(summary->publicKeyDerHex),
                                  testkeys::publicKeyDerOfPem(readText(dir_ / publisher))};
    for (size_t i = 0; i < 2; ++i) {
      const crxverify::Proof& proof = header->Proofs[i];
      const Bytes key(proof.PublicKey.begin(), proof.PublicKey.end());
      EXPECT_EQ(key, expectedKeys[i]) << publisher;
      EXPECT_TRUE(testkeys::verifyEcdsaSha256(key, input,
                                              {proof.Signature.begin(), proof.Signature.end()}));
    }
  }
}

}  // namespace
