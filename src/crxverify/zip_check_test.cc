#include "crxverify/zip_check.h"

#include <gtest/gtest.h>

#include "tests/crx_builder.h"

namespace crxverify {
namespace {

using crxtest::Bytes;

const std::vector<std::pair<std::string, Bytes>> kFiles = {{"a.txt", Bytes{'a'}},
                                                           {"b/c.js", Bytes(300, 'c')}};

// The end records that many entries or large sizes call for are read: the
// zip64 record is found through its locator.
TEST(CheckZipArchive, ReadsTheZip64EndRecords) {
  const Bytes plain = crxtest::storedZip(kFiles);
  for (const Bytes& archive : {plain, crxtest::withZip64End(plain)}) {
    const auto checked = checkZipArchive(archive);
    EXPECT_TRUE(checked.has_value()) << checked.error().message();
  }
  // A locator that points anywhere but at a zip64 end record is refused.
  Bytes misplaced = crxtest::withZip64End(plain);
  misplaced[misplaced.size() - 22 - 20 + 8] ^= 1;
  const auto checked = checkZipArchive(misplaced);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message(), "归档不是合法的 zip: zip64 目录结尾记录无效");
}

}  // namespace
}  // namespace crxverify
