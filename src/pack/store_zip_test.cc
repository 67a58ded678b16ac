#include "pack/store_zip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_io.h"
#include "tests/support/temp_dir.h"

namespace plugseal::pack {
namespace {

using platform::temporaryDirectory;
using testing_support::TempDir;
using zip::SinkOptions;

// A zip replaced through a rename is made in a file beside it, from its
// first byte, written to disk as it grows; one written in place (a device)
// is made by reference to the archive.
TEST(StoreZipSinkOptions, StreamIntoAFileBesideTheZip) {
  const TempDir dir;
  const std::optional<SinkOptions> beside = storeZipSinkOptions(dir / "p.zip");
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(beside->memoryLimit, 0u);
  EXPECT_EQ(beside->headRoom, 0u);
  EXPECT_TRUE(beside->writeBackEarly);
  EXPECT_EQ(beside->spillDirs, (std::vector<std::string>{dir.path(), temporaryDirectory()}));
  EXPECT_EQ(beside->outputPath, dir / "p.zip");

  EXPECT_FALSE(storeZipSinkOptions("/dev/null").has_value());
}

}  // namespace
}  // namespace plugseal::pack
