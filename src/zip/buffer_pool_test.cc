#include "zip/buffer_pool.h"

#include <gtest/gtest.h>

namespace plugseal::zip {
namespace {

TEST(BufferPool, ReusesWhatFitsAndKeepsTheSmallest) {
  BufferPool pool(96 << 10);
  Buffer a = pool.take(40'000);
  EXPECT_EQ(a.capacity, 65536u);
  const uint8_t* first = a.data.get();
  pool.give(std::move(a));
  Buffer b = pool.take(5000);  // a free buffer up to 8 times as big will do
  EXPECT_EQ(b.data.get(), first);
  EXPECT_EQ(b.size, 0u);
  pool.give(std::move(b));
  EXPECT_EQ(pool.take(100'000).capacity, 131072u);  // a new one: 64 KiB is too small

  // Over the limit the biggest free buffer goes, so that both 32 KiB ones
  // stay beside the 8 KiB one.
  Buffer big = pool.take(64 << 10);
  Buffer mid1 = pool.take(32 << 10);
  Buffer mid2 = pool.take(32 << 10);
  const uint8_t* kept1 = mid1.data.get();
  const uint8_t* kept2 = mid2.data.get();
  pool.give(std::move(big));
  pool.give(std::move(mid1));
  pool.give(std::move(mid2));
  EXPECT_EQ(pool.take(20'000).data.get(), kept2);
  EXPECT_EQ(pool.take(20'000).data.get(), kept1);
  EXPECT_EQ(pool.take(100).capacity, 100u);  // small buffers are plain allocations
}

}  // namespace
}  // namespace plugseal::zip
