// The all-or-none writer of file_io.h, through its portable interface only,
// so that these tests run on every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crxcore/bytes.h"
#include "platform/file_io.h"

namespace plugseal::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with what it holds.
class Folder {
 public:
  Folder() {
    const fs::path base = fs::temp_directory_path();
    for (int i = 0; fs::exists(path_ = base / ("file_writer_test-" + std::to_string(i))); ++i) {
    }
    fs::create_directory(path_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path_)) {
      found.push_back(entry.path().filename().string());
    }
    std::ranges::sort(found);
    return found;
  }

 private:
  fs::path path_;
};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file without a name that holds `text`, for a tail.
UniqueFd tailFile(const std::string& text) {
  std::optional<UniqueFd> fd = createHiddenFile(temporaryDirectory());
  EXPECT_TRUE(fd.has_value());
  if (!fd) return UniqueFd();
  EXPECT_TRUE(writeFully(fd->get(), crxcore::asBytes(text), "tail").has_value());
  return std::move(*fd);
}

enum class SecondFile { kWritten, kInMissingFolder, kWithShortTail };

struct AllOrNoneCase {
  std::string_view what;
  SecondFile second;
  std::string_view failure;  // how the message starts, after the op: "" when it succeeds
};

// Two outputs written together replace both files, or neither: a failure
// while the second is made leaves the first as it was and no temporary
// behind, wherever it happens before the renames.
TEST(WriteFiles, ReplacesAllOrNone) {
  const AllOrNoneCase cases[] = {
      {"both written", SecondFile::kWritten, ""},
      {"the second cannot be made", SecondFile::kInMissingFolder, "open "},
      {"the second's tail is short", SecondFile::kWithShortTail, "write "},
  };
  for (const AllOrNoneCase& c : cases) {
    const Folder folder;
    const std::string first = folder / "out.crx";
    writeText(first, "old package");
    const std::string second =
        c.second == SecondFile::kInMissingFolder ? folder / "gone/out.zip" : folder / "out.zip";
    const UniqueFd tail = tailFile("archive");
    const uint64_t tailSize = c.second == SecondFile::kWithShortTail ? 100 : 7;
    const ByteView head = crxcore::asBytes("head:");
    const std::vector<OutputFile> files = {
        {first, {head}, FileRange{tail.get(), 7}},
        {second, {}, FileRange{tail.get(), tailSize}},
    };

    const Result<void> written = writeFiles(files);

    if (c.failure.empty()) {
      ASSERT_TRUE(written.has_value()) << c.what << ": " << written.error().message();
      EXPECT_EQ(readText(first), "head:archive") << c.what;
      EXPECT_EQ(readText(second), "archive") << c.what;
      EXPECT_EQ(folder.names(), (std::vector<std::string>{"out.crx", "out.zip"})) << c.what;
      continue;
    }
    ASSERT_FALSE(written.has_value()) << c.what;
    EXPECT_TRUE(written.error().message().starts_with(std::string(c.failure) + second + ": "))
        << c.what << ": " << written.error().message();
    EXPECT_EQ(readText(first), "old package") << c.what;
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.crx"}) << c.what;
  }
}

}  // namespace
}  // namespace plugseal::platform
