#include "crxverify/chunk_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace crxverify {
namespace {

TEST(ChunkPool, ReusesWhatComesBackAndWaitsAtTheLimit) {
  ChunkPool pool(64, 2);
  std::shared_ptr<uint8_t[]> a = pool.acquire();
  std::shared_ptr<uint8_t[]> b = pool.acquire();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a.get(), b.get());

  // A copy held elsewhere keeps the buffer out of the pool.
  const uint8_t* const first = a.get();
  std::shared_ptr<uint8_t[]> copy = a;
  a.reset();
  std::atomic<bool> got = false;
  std::shared_ptr<uint8_t[]> third;
  std::jthread taker([&] {
    third = pool.acquire();
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got);  // both buffers are still held
  copy.reset();       // the last holder lets go: the waiting taker gets it
  taker.join();
  EXPECT_EQ(third.get(), first);
}

}  // namespace
}  // namespace crxverify
