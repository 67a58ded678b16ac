#include "zip/writer.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "crxcore/bytes.h"
#include "platform/file_io.h"
#include "tests/support/build_zip.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace plugseal::zip {

using platform::FileRange;
using platform::readAt;

namespace {

using testing_support::buildZip;
using testing_support::TempDir;
using testing_support::ZipFiles;

Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

uint64_t le(const Bytes& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | bytes.at(at + i);
  return value;
}

std::string textAt(const Bytes& bytes, size_t at, size_t length) {
  return std::string(bytes.begin() + at, bytes.begin() + at + length);
}

// One entry as an independent reader sees it.
struct ReadEntry {
  std::string name;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  Bytes contents;
  Bytes record;  // as the archive holds it: local header, compressed data, data descriptor
};

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Reads the archive from its end record back and checks the fixed fields of
// every record, that the records follow each other without gaps, that each
// DEFLATE stream ends exactly at its recorded size and matches its CRC, and
// that the zip64 end records are present exactly when the counts demand.
void readArchive(const Bytes& zip, std::vector<ReadEntry>& entries) {
  ASSERT_GE(zip.size(), 22u);
  const size_t endAt = zip.size() - 22;
  ASSERT_EQ(le(zip, endAt, 4), 0x06054B50);
  EXPECT_EQ(le(zip, endAt + 4, 4), 0);
  EXPECT_EQ(le(zip, endAt + 8, 2), le(zip, endAt + 10, 2));
  EXPECT_EQ(le(zip, endAt + 20, 2), 0);
  uint64_t count = le(zip, endAt + 8, 2);
  uint64_t directorySize = le(zip, endAt + 12, 4);
  uint64_t directoryOffset = le(zip, endAt + 16, 4);
  uint64_t directoryEnd = endAt;
  const bool zip64 = zip.size() >= 98 && le(zip, endAt - 20, 4) == 0x07064B50;
  if (zip64) {
    const size_t recordAt = endAt - 76;
    EXPECT_EQ(le(zip, endAt - 16, 4), 0);
    EXPECT_EQ(le(zip, endAt - 12, 8), recordAt);
    EXPECT_EQ(le(zip, endAt - 4, 4), 1);
    ASSERT_EQ(le(zip, recordAt, 4), 0x06064B50);
    EXPECT_EQ(le(zip, recordAt + 4, 8), 44);
    EXPECT_EQ(le(zip, recordAt + 12, 4), 45 | (45 << 16));
    EXPECT_EQ(le(zip, recordAt + 16, 8), 0);
    EXPECT_EQ(le(zip, recordAt + 24, 8), le(zip, recordAt + 32, 8));
    count = le(zip, recordAt + 24, 8);
    directorySize = le(zip, recordAt + 40, 8);
    directoryOffset = le(zip, recordAt + 48, 8);
    EXPECT_EQ(le(zip, endAt + 8, 2), std::min<uint64_t>(count, 0xFFFF));
    directoryEnd = recordAt;
  }
  EXPECT_EQ(zip64, count >= 0xFFFF);  // nothing here reaches the 32-bit limits
  ASSERT_EQ(directoryOffset + directorySize, directoryEnd);

  const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
      libdeflate_alloc_decompressor());
  size_t central = directoryOffset;
  size_t local = 0;
  for (uint64_t i = 0; i < count; ++i) {
    ASSERT_EQ(le(zip, central, 4), 0x02014B50) << i;
    ReadEntry entry;
    const size_t nameLength = le(zip, central + 28, 2);
    entry.name = textAt(zip, central + 46, nameLength);
    SCOPED_TRACE(testing::PrintToString(entry.name));
    EXPECT_EQ(le(zip, central + 4, 4), 20 | (20 << 16));  // made by, needed
    entry.flags = static_cast<uint16_t>(le(zip, central + 8, 2));
    EXPECT_EQ(le(zip, central + 10, 2), 8);
    EXPECT_EQ(le(zip, central + 12, 4), 0);  // time, date
    entry.crc = static_cast<uint32_t>(le(zip, central + 16, 4));
    entry.compressedSize = le(zip, central + 20, 4);
    const uint64_t size = le(zip, central + 24, 4);
    EXPECT_EQ(le(zip, central + 30, 8), 0);  // extra, comment, disk, internal attributes
    EXPECT_EQ(le(zip, central + 38, 4), 0);  // external attributes
    ASSERT_EQ(le(zip, central + 42, 4), local);
    central += 46 + nameLength;

    ASSERT_EQ(le(zip, local, 4), 0x04034B50);
    EXPECT_EQ(le(zip, local + 4, 2), 20);
    EXPECT_EQ(le(zip, local + 6, 2), entry.flags);
    EXPECT_EQ(le(zip, local + 8, 2), 8);
    EXPECT_EQ(le(zip, local + 10, 8), 0);  // time, date, CRC
    EXPECT_EQ(le(zip, local + 18, 8), 0);  // sizes
    EXPECT_EQ(le(zip, local + 26, 2), nameLength);
    EXPECT_EQ(le(zip, local + 28, 2), 0);
    EXPECT_EQ(textAt(zip, local + 30, nameLength), entry.name);
    const size_t dataAt = local + 30 + nameLength;

    entry.contents.resize(size);
    size_t consumed = 0;
    size_t produced = 0;
    ASSERT_EQ(
        libdeflate_deflate_decompress_ex(inflater.get(), zip.data() + dataAt, zip.size() - dataAt,
                                         entry.contents.data(), size, &consumed, &produced),
        LIBDEFLATE_SUCCESS);
    EXPECT_EQ(consumed, entry.compressedSize);
    EXPECT_EQ(produced, size);
    EXPECT_EQ(libdeflate_crc32(0, entry.contents.data(), size), entry.crc);

    const size_t descriptor = dataAt + entry.compressedSize;
    EXPECT_EQ(le(zip, descriptor, 4), 0x08074B50);
    EXPECT_EQ(le(zip, descriptor + 4, 4), entry.crc);
    EXPECT_EQ(le(zip, descriptor + 8, 4), entry.compressedSize);
    EXPECT_EQ(le(zip, descriptor + 12, 4), size);
    entry.record.assign(zip.begin() + static_cast<ptrdiff_t>(local),
                        zip.begin() + static_cast<ptrdiff_t>(descriptor + 16));
    local = descriptor + 16;
    entries.push_back(std::move(entry));
  }
  EXPECT_EQ(local, directoryOffset);
  EXPECT_EQ(central, directoryEnd);
}

ZipFiles contentsOf(const std::vector<ReadEntry>& entries) {
  ZipFiles files;
  for (const ReadEntry& entry : entries) files.emplace(entry.name, entry.contents);
  return files;
}

std::vector<std::string> namesOf(const std::vector<ReadEntry>& entries) {
  std::vector<std::string> names;
  for (const ReadEntry& entry : entries) names.push_back(entry.name);
  return names;
}

Bytes build(const ZipFiles& files, unsigned threads = 1) {
  auto zip = buildZip(files, {.threads = threads});
  EXPECT_TRUE(zip.has_value()) << zip.error().message();
  return std::move(zip).value_or(Bytes{});  // moved, so that the capacity shows
}

// Runs a command found on PATH with the archive written to a file as its
// last argument.
testing_support::RunResult runOnArchive(const Bytes& zip, std::vector<std::string> command) {
  const TempDir dir;
  const std::string path = dir / "archive.zip";
  testing_support::writeText(path, std::string(zip.begin(), zip.end()));
  command.push_back(path);
  return testing_support::run("/usr/bin/env", command);
}

constexpr const char* kPythonDump = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for info in z.infolist():
        name = info.orig_filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
        print(name.hex(), z.read(info).hex())
)";

Bytes fromHex(std::string_view hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// What Python's zipfile reads back, after it has checked every CRC.
ZipFiles readWithPython(const Bytes& zip) {
  const auto result = runOnArchive(zip, {"python3", "-c", kPythonDump});
  EXPECT_EQ(result.status, 0) << result.err;
  ZipFiles files;
  std::istringstream lines(result.out);
  std::string name, contents;
  while (lines >> name) {
    std::getline(lines, contents);  // empty contents leave nothing after the blank
    const Bytes nameBytes = fromHex(name);
    files.emplace(std::string(nameBytes.begin(), nameBytes.end()),
                  fromHex(std::string_view(contents).substr(contents.empty() ? 0 : 1)));
  }
  return files;
}

// A few hundred entries of mixed kinds and sizes, from a fixed seed.
ZipFiles variedFiles(size_t count) {
  std::mt19937 random(20240607);
  ZipFiles files;
  for (size_t i = 0; i < count; ++i) {
    const size_t size = i % 50 == 0 ? 200'000 + random() % 100'000 : random() % 20'000;
    Bytes contents(size);
    switch (i % 3) {
      case 0:  // incompressible
        for (uint8_t& b : contents) b = static_cast<uint8_t>(random());
        break;
      case 1:  // text-like
        for (size_t j = 0; j < size; ++j) contents[j] = "function f() { return 42; }\n"[j % 28];
        break;
      default:  // runs of one byte
        for (size_t j = 0; j < size; ++j) contents[j] = static_cast<uint8_t>(j / 1000);
    }
    files.emplace("dir" + std::to_string(i % 7) + "/file-" + std::to_string(i) + ".js",
                  std::move(contents));
  }
  files.emplace("empty", Bytes{});
  return files;
}

TEST(BuildZip, SingleEntryLayout) {
  const Bytes contents = bytesOf("123456789");  // CRC-32 0xCBF43926
  const Bytes zip = build({{"manifest.json", contents}});
  ASSERT_GT(zip.size(), 140u);
  const size_t c = zip.size() - 140;  // the compressed size

  EXPECT_EQ(le(zip, 0, 4), 0x04034B50);
  EXPECT_EQ(le(zip, 4, 2), 20);
  EXPECT_EQ(le(zip, 6, 2), 0x0008);
  EXPECT_EQ(le(zip, 8, 2), 8);
  EXPECT_EQ(le(zip, 10, 16), 0);  // time, date, CRC, sizes
  EXPECT_EQ(le(zip, 26, 2), 13);
  EXPECT_EQ(le(zip, 28, 2), 0);
  EXPECT_EQ(textAt(zip, 30, 13), "manifest.json");

  const size_t descriptor = 43 + c;
  EXPECT_EQ(le(zip, descriptor, 4), 0x08074B50);
  EXPECT_EQ(le(zip, descriptor + 4, 4), 0xCBF43926);
  EXPECT_EQ(le(zip, descriptor + 8, 4), c);
  EXPECT_EQ(le(zip, descriptor + 12, 4), 9);

  const size_t central = 59 + c;
  EXPECT_EQ(le(zip, central, 4), 0x02014B50);
  EXPECT_EQ(le(zip, central + 4, 2), 20);
  EXPECT_EQ(le(zip, central + 6, 2), 20);
  EXPECT_EQ(le(zip, central + 8, 2), 0x0008);
  EXPECT_EQ(le(zip, central + 10, 2), 8);
  EXPECT_EQ(le(zip, central + 12, 4), 0);
  EXPECT_EQ(le(zip, central + 16, 4), 0xCBF43926);
  EXPECT_EQ(le(zip, central + 20, 4), c);
  EXPECT_EQ(le(zip, central + 24, 4), 9);
  EXPECT_EQ(le(zip, central + 28, 2), 13);
  EXPECT_EQ(le(zip, central + 30, 8), 0);  // extra, comment, disk, internal attributes
  EXPECT_EQ(le(zip, central + 38, 8), 0);  // external attributes, local header offset
  EXPECT_EQ(textAt(zip, central + 46, 13), "manifest.json");

  const size_t end = 118 + c;
  EXPECT_EQ(le(zip, end, 4), 0x06054B50);
  EXPECT_EQ(le(zip, end + 4, 4), 0);
  EXPECT_EQ(le(zip, end + 8, 2), 1);
  EXPECT_EQ(le(zip, end + 10, 2), 1);
  EXPECT_EQ(le(zip, end + 12, 4), 59);
  EXPECT_EQ(le(zip, end + 16, 4), 59 + c);
  EXPECT_EQ(le(zip, end + 20, 2), 0);

  std::vector<ReadEntry> entries;
  ASSERT_NO_FATAL_FAILURE(readArchive(zip, entries));
  EXPECT_EQ(contentsOf(entries), (ZipFiles{{"manifest.json", contents}}));
}

// Exact compressed bytes change between library versions, so the reference
// is computed here with the library the build links.
TEST(BuildZip, RawDeflateAtLevel5) {
  std::string text;
  for (int i = 0; text.size() < 100'000; ++i) text += "entry " + std::to_string(i % 977) + ";\n";
  const Bytes contents = bytesOf(text);
  const Bytes zip = build({{"a.js", contents}});

  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> level5(
      libdeflate_alloc_compressor(5), &libdeflate_free_compressor);
  Bytes expected(libdeflate_deflate_compress_bound(level5.get(), contents.size()));
  expected.resize(libdeflate_deflate_compress(level5.get(), contents.data(), contents.size(),
                                              expected.data(), expected.size()));
  ASSERT_LT(expected.size(), contents.size() / 4);
  ASSERT_GT(zip.size(), 34 + expected.size());
  EXPECT_EQ(Bytes(zip.begin() + 34, zip.begin() + 34 + static_cast<ptrdiff_t>(expected.size())),
            expected);
  EXPECT_EQ(le(zip, 34 + expected.size(), 4), 0x08074B50);
}

TEST(BuildZip, EntriesInUnsignedByteOrder) {
  ZipFiles files;
  for (const char* name : {"background.js", "Icon.png", "_locales/en/messages.json", "a.txt",
                           "a/b.js", "a.b", "a", "z", "\xC3\xA9"}) {
    files.emplace(name, bytesOf(name));
  }
  std::vector<ReadEntry> entries;
  ASSERT_NO_FATAL_FAILURE(readArchive(build(files), entries));
  const std::vector<std::string> expected = {
      "Icon.png", "_locales/en/messages.json", "a", "a.b", "a.txt", "a/b.js", "background.js", "z",
      "\xC3\xA9"};
  EXPECT_EQ(namesOf(entries), expected);
}

TEST(BuildZip, NameFlagsInBothHeaders) {
  const std::pair<std::string, uint16_t> cases[] = {
      {"manifest.json", 0x0008}, {"_locales/zh_CN/说明.txt", 0x0808},
      {"a~b", 0x0808},           {"a\\b", 0x0808},
      {"del\x7F", 0x0808},       {"ctl\x01", 0x0808},
      {"bad\xFF.txt", 0x0008},
  };
  ZipFiles files;
  for (const auto& [name, flags] : cases) files.emplace(name, bytesOf("x"));
  std::vector<ReadEntry> entries;
  ASSERT_NO_FATAL_FAILURE(readArchive(build(files), entries));  // checks local == central
  for (const auto& [name, flags] : cases) {
    const auto entry = std::ranges::find(entries, name, &ReadEntry::name);
    ASSERT_NE(entry, entries.end()) << name;
    EXPECT_EQ(entry->flags, flags) << name;
  }
}

TEST(BuildZip, EmptyFile) {
  std::vector<ReadEntry> entries;
  ASSERT_NO_FATAL_FAILURE(readArchive(build({{"empty.txt", {}}}), entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].crc, 0u);
  EXPECT_TRUE(entries[0].contents.empty());
  EXPECT_GT(entries[0].compressedSize, 0u);  // even no data needs a final block
}

TEST(BuildZip, SameBytesForAnyThreadCount) {
  const ZipFiles files = variedFiles(300);
  const Bytes zip = build(files, 1);
  EXPECT_EQ(zip.capacity(), zip.size());  // allocated once, at its final size
  EXPECT_EQ(build(files, 1), zip);
  EXPECT_EQ(build(files, 4), zip);
  EXPECT_EQ(build(files, 0), zip);
  std::vector<ReadEntry> entries;
  ASSERT_NO_FATAL_FAILURE(readArchive(zip, entries));
  EXPECT_EQ(contentsOf(entries), files);
}

// Past its memory limit the archive moves to a file without a name, which
// holds the same bytes; where no file can be made it stays in memory.
TEST(ZipBuilder, SpilledArchiveIsTheSameBytes) {
  ZipFiles files = variedFiles(120);
  std::mt19937 random(99);
  Bytes noise(3 << 20);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  files.emplace("big/noise.bin", noise);
  files.emplace("big/text.js", Bytes(3 << 20, 'x'));
  const Bytes expected = build(files, 1);
  std::vector<std::string> names;
  for (const auto& [name, contents] : files) names.push_back(name);
  std::ranges::sort(names);

  const TempDir dir;
  for (const std::string& spillDir : {dir.path(), dir / "missing"}) {
    ArchiveSink sink({.memoryLimit = 1 << 20, .spillDirs = {spillDir}, .outputPath = "out.crx"});
    ZipBuilder builder(sink, ZipOptions{.threads = 4});
    for (const std::string& name : names) {
      const Bytes& contents = files.at(name);
      Buffer buffer = builder.buffer(contents.size());
      std::ranges::copy(contents, buffer.data.get());
      buffer.size = contents.size();
      builder.add(name, std::move(buffer));
    }
    ASSERT_TRUE(builder.finish().has_value());
    const FileRange file = sink.file();
    EXPECT_EQ(file.fd >= 0, spillDir == dir.path());
    EXPECT_EQ(sink.pieces().empty(), file.fd >= 0);
    Bytes joined(file.size);  // read back from the file, or gathered from memory
    if (file.fd >= 0) {
      EXPECT_EQ(readAt(file.fd, joined, file.offset, "out.crx").value_or(0), file.size);
    }
    for (const ByteView piece : sink.pieces()) crxcore::appendBytes(joined, piece);
    EXPECT_EQ(sink.size(), expected.size());
    EXPECT_EQ(joined, expected);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // the file never had a name
}

// An entry bigger than a part is compressed in parts on several threads,
// into one stream whose bytes do not depend on the thread count, and
// nearly as small as one compressed whole.
TEST(BuildZip, BigEntriesInParts) {
  Bytes big(kZipPartBytes * 5 / 2);
  std::mt19937 random(5);
  for (size_t i = 0; i < big.size(); i += 64) {
    const bool noise = (i >> 20) % 5 == 4;
    for (size_t j = i; j < i + 64; ++j) {
      big[j] =
          noise ? static_cast<uint8_t>(random()) : "abcdefgh = f(x);\n"[(j + random() % 3) % 17];
    }
  }
  const ZipFiles files = {{"a.js", bytesOf("small")}, {"big.bin", big}, {"z.txt", {}}};
  const Bytes zip = build(files, 1);
  EXPECT_EQ(build(files, 3), zip);
  std::vector<ReadEntry> entries;
  ASSERT_NO_FATAL_FAILURE(readArchive(zip, entries));
  EXPECT_EQ(contentsOf(entries), files);

  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> level5(
      libdeflate_alloc_compressor(5), &libdeflate_free_compressor);
  Bytes whole(libdeflate_deflate_compress_bound(level5.get(), big.size()));
  whole.resize(libdeflate_deflate_compress(level5.get(), big.data(), big.size(), whole.data(),
                                           whole.size()));
  ASSERT_EQ(entries[1].name, "big.bin");
  EXPECT_LT(entries[1].compressedSize, whole.size() + whole.size() / 500);
  const auto unzip = runOnArchive(zip, {"unzip", "-tq"});
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
}

// The progress counts every byte of the contents once, as its entry is
// written: small entries in batches, the parts of big ones and empty ones
// alike, whatever the thread count.
TEST(ZipBuilder, ProgressCountsEachContentByteOnce) {
  ZipFiles files = variedFiles(120);
  files.emplace("big.bin", Bytes(kZipPartBytes * 2 + 5, 'b'));
  uint64_t total = 0;
  for (const auto& [name, contents] : files) total += contents.size();
  for (const unsigned threads : {1u, 3u}) {
    crxcore::ByteProgress progress;
    ASSERT_TRUE(buildZip(files, {.threads = threads, .progress = &progress}).has_value());
    EXPECT_EQ(progress.done(), total);
    EXPECT_EQ(progress.total(), std::nullopt);
  }
}

// Workers that get no compressor leave; the adding thread does their work,
// even when more waits than it would otherwise let pile up, and the bytes
// stay the same. With no compressor at all, finish fails instead of waiting.
TEST(ZipBuilder, WorkersWithoutCompressorsLeaveTheWorkToTheCaller) {
  ZipFiles files;
  for (int i = 0; i < 48; ++i) files.emplace('f' + std::to_string(i), Bytes(3 << 20, 'a' + i % 7));
  const Bytes expected = build(files, 1);
  for (const int compressors : {1, 0}) {
    std::atomic<int> made = 0;
    const ZipOptions options{.threads = 4, .newCompressor = [&]() -> libdeflate_compressor* {
                               return made++ < compressors ? libdeflate_alloc_compressor(5)
                                                           : nullptr;
                             }};
    const auto archive = buildZip(files, options);
    if (compressors == 0) {
      ASSERT_FALSE(archive.has_value());
      EXPECT_EQ(archive.error().message(), "无法分配 DEFLATE 压缩器");
    } else {
      ASSERT_TRUE(archive.has_value()) << archive.error().message();
      EXPECT_EQ(*archive, expected);
    }
  }
}

TEST(BuildZip, OtherReadersInflateTheInputs) {
  std::mt19937 random(7);
  Bytes noise(300'000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  std::string text;
  while (text.size() < 1'000'000) text += "runtime.onMessage.addListener(handle);\n";
  const ZipFiles files = {
      {"manifest.json", bytesOf(R"({"name":"demo","version":"1.0"})")},
      {"background.js", bytesOf(text)},
      {"icons/noise.bin", noise},
      {"empty.txt", {}},
      {"_locales/zh_CN/说明.txt", bytesOf("说明")},
      {"odd ~ \\ name", bytesOf("x")},
      {"ctl\x01", bytesOf("y")},
      {"bad\xFF.txt", bytesOf("z")},
  };
  const Bytes zip = build(files, 2);
  const auto unzip = runOnArchive(zip, {"unzip", "-tq"});
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
  EXPECT_EQ(readWithPython(zip), files);
}

TEST(BuildZip, Zip64ByEntryCount) {
  ZipFiles files;
  for (int i = 0; i < 65536; ++i) {
    std::string name = "f/" + std::to_string(i);
    files.emplace(name, bytesOf(name));
  }
  const Bytes zip = build(files, 0);
  EXPECT_EQ(zip.capacity(), zip.size());  // the zip64 records were counted in advance
  std::vector<ReadEntry> entries;
  ASSERT_NO_FATAL_FAILURE(readArchive(zip, entries));  // requires the zip64 records
  EXPECT_EQ(entries.size(), 65536u);
  EXPECT_EQ(le(zip, zip.size() - 14, 2), 0xFFFF);  // the capped count

  const auto unzip = runOnArchive(zip, {"unzip", "-tq"});
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
  const auto python = runOnArchive(zip, {"python3", "-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    infos = z.infolist()
    print(len(infos), sum(z.read(i) != i.filename.encode() for i in infos))
)"});
  EXPECT_EQ(python.out, "65536 0\n") << python.err;
}

// The archive and its twin, made together from `files` in one run, the
// entry `other` with `otherContents` in the twin.
struct Twins {
  Bytes archive;
  Bytes twin;
};

struct TwinRequest {
  std::string other;
  Bytes otherContents;
  unsigned threads = 1;
  bool ownSink = false;  // the twin written whole into a sink of its own, else by reference
  crxcore::ByteProgress* progress = nullptr;
};

Bytes joined(std::span<const platform::OutputPart> parts) {
  Bytes bytes;
  for (const platform::OutputPart& part : parts) {
    EXPECT_TRUE(std::holds_alternative<ByteView>(part));  // all in memory here
    if (const ByteView* view = std::get_if<ByteView>(&part)) crxcore::appendBytes(bytes, *view);
  }
  return bytes;
}

Twins buildTwins(const ZipFiles& files, const TwinRequest& request) {
  std::map<std::string, Bytes> sorted(files.begin(), files.end());
  ArchiveSink sink(SinkOptions{});
  TwinSink twin = request.ownSink ? TwinSink(ArchiveSink(SinkOptions{})) : TwinSink();
  ZipBuilder builder(sink,
                     {.threads = request.threads, .progress = request.progress, .twin = &twin});
  const auto copied = [&](ByteView bytes) {
    Buffer buffer = builder.buffer(bytes.size());
    std::ranges::copy(bytes, buffer.data.get());
    buffer.size = bytes.size();
    return buffer;
  };
  for (const auto& [name, contents] : sorted) {
    if (name == request.other) {
      builder.addWithTwin(name, copied(contents), copied(request.otherContents));
    } else {
      builder.add(name, copied(contents));
    }
  }
  const Result<void> finished = builder.finish();
  EXPECT_TRUE(finished.has_value()) << finished.error().message();
  return {joined(std::vector<platform::OutputPart>(sink.pieces().begin(), sink.pieces().end())),
          joined(twin.output("twin.zip", sink).parts)};
}

// The twin has every entry of the archive, in its order and with the very
// bytes of its record, but the one with other contents; its own central
// directory points at its own records. The archive is the bytes it is
// without a twin, whatever the thread count, wherever the entry stands and
// whichever way the twin is kept.
TEST(ZipBuilder, MakesATwinThatDiffersInOneEntry) {
  ZipFiles files = variedFiles(150);
  files.emplace("manifest.json", bytesOf(R"({"key":"MFkw","name":"n"})"));
  const Bytes expected = build(files);
  std::string big;
  while (big.size() < 400'000) big += "a bigger twin, compressed alone; ";
  const struct {
    std::string other;
    Bytes contents;
  } entries[] = {
      {"manifest.json", bytesOf(R"({"name":"n"})")},
      {"manifest.json", bytesOf(big)},
      {"dir0/file-0.js", {}},               // the first entry
      {"empty", bytesOf("now something")},  // the last
  };
  for (const auto& entry : entries) {
    for (const unsigned threads : {1u, 0u}) {
      Bytes byReference;
      for (const bool ownSink : {false, true}) {
        SCOPED_TRACE(entry.other + " " + std::to_string(entry.contents.size()) + " bytes, " +
                     std::to_string(threads) + " threads, " + (ownSink ? "own sink" : "reference"));
        const Twins made = buildTwins(files, {entry.other, entry.contents, threads, ownSink});
        EXPECT_EQ(made.archive, expected);
        std::vector<ReadEntry> archive, twin;
        ASSERT_NO_FATAL_FAILURE(readArchive(made.archive, archive));
        ASSERT_NO_FATAL_FAILURE(readArchive(made.twin, twin));
        ASSERT_EQ(namesOf(twin), namesOf(archive));
        for (size_t i = 0; i < twin.size(); ++i) {
          const bool other = twin[i].name == entry.other;
          EXPECT_EQ(twin[i].contents, other ? entry.contents : archive[i].contents) << twin[i].name;
          EXPECT_EQ(twin[i].record == archive[i].record, !other) << twin[i].name;
        }
        if (ownSink) {
          EXPECT_EQ(made.twin, byReference);
        } else {
          byReference = made.twin;
        }
      }
    }
  }
}

// Without a twin sink addWithTwin adds as add() does, and with one only the
// first entry added so gets other contents. The progress counts the
// archive's contents alone.
TEST(ZipBuilder, AddsOneEntryWithOtherContents) {
  const ZipFiles files = variedFiles(40);
  const std::map<std::string, Bytes> sorted(files.begin(), files.end());
  for (const bool withTwin : {false, true}) {
    SCOPED_TRACE(withTwin ? "with a twin sink" : "without");
    ArchiveSink sink(SinkOptions{});
    TwinSink twin;
    crxcore::ByteProgress progress;
    ZipBuilder builder(sink, {.progress = &progress, .twin = withTwin ? &twin : nullptr});
    const auto copied = [&](ByteView bytes) {
      Buffer buffer = builder.buffer(bytes.size());
      std::ranges::copy(bytes, buffer.data.get());
      buffer.size = bytes.size();
      return buffer;
    };
    uint64_t total = 0;
    for (const auto& [name, contents] : sorted) {
      builder.addWithTwin(name, copied(contents), copied(bytesOf("twin's " + name)));
      total += contents.size();
    }
    ASSERT_TRUE(builder.finish().has_value());
    EXPECT_EQ(progress.done(), total);
    const Bytes archive =
        joined(std::vector<platform::OutputPart>(sink.pieces().begin(), sink.pieces().end()));
    EXPECT_EQ(archive, build(files));
    if (!withTwin) continue;
    std::vector<ReadEntry> entries;
    ASSERT_NO_FATAL_FAILURE(readArchive(joined(twin.output("twin.zip", sink).parts), entries));
    ZipFiles expected = files;
    expected[sorted.begin()->first] = bytesOf("twin's " + sorted.begin()->first);
    EXPECT_EQ(contentsOf(entries), expected);
  }
}

TEST(BuildZip, NameLengthLimit) {
  const std::string longest(65535, 'n');
  std::vector<ReadEntry> entries;
  ASSERT_NO_FATAL_FAILURE(readArchive(build({{longest, bytesOf("ok")}}), entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, longest);

  const std::string tooLong = "dir/" + std::string(65532, 'n');
  const auto zip = buildZip({{"a.js", {}}, {tooLong, {}}});
  ASSERT_FALSE(zip.has_value());
  EXPECT_EQ(zip.error().message(), "文件名过长（65536 字节，最多 65535）: " + tooLong);
}

}  // namespace
}  // namespace plugseal::zip
