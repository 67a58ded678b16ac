#include "zip/twin_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "crxcore/bytes.h"
#include "tests/support/temp_dir.h"

namespace plugseal::zip {
namespace {

using platform::FileRange;
using platform::OutputFile;
using platform::OutputPart;
using testing_support::readText;
using testing_support::TempDir;

// Past the 4 MiB of one block of an archive held in memory.
std::string archiveText() {
  std::string text;
  for (int i = 0; text.size() < (size_t{5} << 20); ++i) text += std::to_string(i) + ",";
  return text;
}

// An archive that goes to a file in `dir` from its first byte on, behind
// `headRoom` bytes.
SinkOptions inFile(const TempDir& dir, uint64_t headRoom = 0) {
  SinkOptions options;
  options.memoryLimit = 0;
  options.spillDirs = {dir.path()};
  options.headRoom = headRoom;
  return options;
}

ArchiveSink archiveOf(const std::string& text, SinkOptions options) {
  ArchiveSink archive(std::move(options));
  const ByteView bytes = crxcore::asBytes(text);
  for (size_t at = 0; at < bytes.size(); at += 1 << 20) {
    EXPECT_TRUE(archive.write(bytes.subspan(at, std::min<size_t>(1 << 20, bytes.size() - at))));
  }
  EXPECT_TRUE(archive.close());
  return archive;
}

// What writeFiles makes of `file`, written into `dir`.
std::string written(OutputFile file, const TempDir& dir) {
  file.path = dir / "twin.zip";
  const Result<void> done = platform::writeFiles({&file, 1});
  EXPECT_TRUE(done.has_value()) << done.error().message();
  return readText(file.path);
}

// The twin of `text` with [1000, 1100) replaced by "<entry>", and
// "<directory>" at its end; shared bytes come in two writes, as the
// archive's records do.
void feedTwin(TwinSink& twin, const std::string& text) {
  const ByteView bytes = crxcore::asBytes(text);
  ASSERT_TRUE(twin.shared(bytes.first(600), 0));
  ASSERT_TRUE(twin.shared(bytes.subspan(600, 400), 600));
  ASSERT_TRUE(twin.own(crxcore::asBytes("<entry>")));
  ASSERT_TRUE(twin.shared(bytes.subspan(1100), 1100));
  ASSERT_TRUE(twin.own(crxcore::asBytes("<directory>")));
  ASSERT_TRUE(twin.close());
}

std::string expectedTwin(const std::string& text) {
  return text.substr(0, 1000) + "<entry>" + text.substr(1100) + "<directory>";
}

// Without a sink of its own, the twin holds only its own bytes: the rest are
// the archive's memory or ranges of its file, however many writes brought
// them.
TEST(TwinSink, RefersToTheArchivesBytes) {
  const TempDir dir;
  const std::string text = archiveText();
  const std::string expected = expectedTwin(text);
  const struct {
    const char* name;
    SinkOptions options;
    std::vector<std::string> kinds;  // of the parts: "memory", "own" or "range@OFFSET"
  } cases[] = {
      {"in memory", SinkOptions{}, {"memory", "own", "memory", "memory", "own"}},
      {"in a file", inFile(dir, 5), {"range@5", "own", "range@1105", "own"}},
  };
  for (const auto& c : cases) {
    const ArchiveSink archive = archiveOf(text, c.options);
    TwinSink twin;
    ASSERT_NO_FATAL_FAILURE(feedTwin(twin, text));
    EXPECT_EQ(twin.size(), expected.size()) << c.name;
    const OutputFile file = twin.output("twin.zip", archive);
    EXPECT_EQ(file.tail.fd, -1) << c.name;
    std::vector<std::string> kinds;
    const std::span<const ByteView> pieces = archive.pieces();
    for (const OutputPart& part : file.parts) {
      if (const FileRange* range = std::get_if<FileRange>(&part)) {
        EXPECT_EQ(range->fd, archive.file().fd) << c.name;
        kinds.push_back("range@" + std::to_string(range->offset));
        continue;
      }
      const ByteView bytes = std::get<ByteView>(part);
      const bool inArchive = std::ranges::any_of(pieces, [&](ByteView piece) {
        return bytes.data() >= piece.data() &&
               bytes.data() + bytes.size() <= piece.data() + piece.size();
      });
      kinds.push_back(inArchive ? "memory" : "own");
    }
    EXPECT_EQ(kinds, c.kinds) << c.name;
    EXPECT_EQ(written(file, dir), expected) << c.name;
  }
}

// With a sink of its own, the twin is written there whole; a file that holds
// it alone becomes the output.
TEST(TwinSink, WritesItsSinkWhole) {
  const TempDir dir;
  const std::string text = archiveText();
  const ArchiveSink archive = archiveOf("not read", SinkOptions{});
  const struct {
    const char* name;
    SinkOptions options;
    bool inFile;
  } cases[] = {
      {"in memory", SinkOptions{}, false},
      {"in a file", inFile(dir), true},
  };
  for (const auto& c : cases) {
    TwinSink twin(ArchiveSink{c.options});
    ASSERT_NO_FATAL_FAILURE(feedTwin(twin, text));
    const OutputFile file = twin.output("twin.zip", archive);
    EXPECT_EQ(file.tail.fd >= 0, c.inFile) << c.name;
    EXPECT_EQ(file.tailInPlace, c.inFile) << c.name;
    EXPECT_EQ(file.parts.empty(), c.inFile) << c.name;
    EXPECT_EQ(written(file, dir), expectedTwin(text)) << c.name;
  }
}

}  // namespace
}  // namespace plugseal::zip
