#include "platform/background_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/file_io.h"
#include "tests/support/temp_dir.h"

namespace plugseal::platform {
namespace {

// Flushes asked for are made by finish(), which reports the first failure:
// a pipe cannot be flushed, a file can.
TEST(BackgroundFlush, ReportsTheFirstFailedFlush) {
  const testing_support::TempDir dir;
  const UniqueFd file(::open((dir / "file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(file.get(), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const UniqueFd readEnd(ends[0]), writeEnd(ends[1]);

  BackgroundFlush fileFlush(file.get());
  ASSERT_EQ(::write(file.get(), "data", 4), 4);
  fileFlush.request();
  EXPECT_EQ(fileFlush.finish(), 0);

  BackgroundFlush pipeFlush(writeEnd.get());
  pipeFlush.request();
  pipeFlush.request();
  EXPECT_EQ(pipeFlush.finish(), EINVAL);
  EXPECT_EQ(pipeFlush.finish(), EINVAL) << "kept";
}

}  // namespace
}  // namespace plugseal::platform
