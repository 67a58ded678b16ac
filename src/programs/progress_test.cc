#include "programs/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plugseal::programs {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB * 1024;
constexpr uint64_t kGiB = kMiB * 1024;

TEST(ByteCount, UnitsAndRounding) {
  const std::pair<uint64_t, std::string> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {kKiB, "1.0 KiB"},
      {kKiB + kKiB / 2, "1.5 KiB"},
      {1997, "2.0 KiB"},  // 1.95 KiB rounds up
      {12 * kMiB + 3 * kMiB / 10 + 1, "12.3 MiB"},
      {500 * kMiB, "500.0 MiB"},
      {kGiB + kGiB / 4, "1.3 GiB"},  // 1.25 rounds half up
      {3 * kGiB * 1024, "3.0 TiB"},
      {5000 * kGiB * 1024, "5000.0 TiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byteCount(bytes), text) << bytes;
}

TEST(ProgressText, DoneTotalAndPercent) {
  struct Case {
    uint64_t done;
    std::optional<uint64_t> total;
    std::string text;
  };
  const Case cases[] = {
      {0, std::nullopt, "打包中 0 B"},
      {7 * kMiB, std::nullopt, "打包中 7.0 MiB"},
      {0, 10 * kMiB, "打包中 0 B / 10.0 MiB（0%）"},
      {5 * kMiB, 10 * kMiB, "打包中 5.0 MiB / 10.0 MiB（50%）"},
      {999, 1000, "打包中 999 B / 1000 B（99%）"},  // not rounded up to a finish
      {10 * kMiB, 10 * kMiB, "打包中 10.0 MiB / 10.0 MiB（100%）"},
      {11 * kMiB, 10 * kMiB, "打包中 10.0 MiB / 10.0 MiB（100%）"},  // never past the total
      {0, 0, "打包中 0 B / 0 B（100%）"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressText("打包中", c.done, c.total), c.text);
}

// A line with a clock the test moves and a sink that keeps what is drawn.
struct Drawn {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::string> writes;
  ProgressLine line{"打包中", [this](std::string_view text) { writes.emplace_back(text); },
                    [this] { return now; }, ProgressLine::Timing{1000ms, 100ms}};
};

TEST(ProgressLine, AppearsOnlyAfterTheDelay) {
  Drawn drawn;
  drawn.now += 999ms;
  drawn.line.show(1, 10);
  drawn.line.clear();
  EXPECT_TRUE(drawn.writes.empty());  // a short run leaves no trace
  drawn.now += 1ms;
  drawn.line.show(1, 10);
  EXPECT_EQ(drawn.writes, std::vector<std::string>{"\r\x1b[K打包中 1 B / 10 B（10%）"});
}

TEST(ProgressLine, RedrawsAtMostOncePerIntervalAndOnlyWhenChanged) {
  Drawn drawn;
  drawn.now += 1s;
  drawn.line.show(1, 10);
  drawn.now += 99ms;
  drawn.line.show(2, 10);  // too soon
  drawn.now += 1ms;
  drawn.line.show(1, 10);  // the same text
  drawn.line.show(3, std::nullopt);
  drawn.now += 100ms;
  drawn.line.show(3, std::nullopt);
  drawn.now += 100ms;
  drawn.line.show(4, 10);
  const std::vector<std::string> expected = {
      "\r\x1b[K打包中 1 B / 10 B（10%）",
      "\r\x1b[K打包中 3 B",
      "\r\x1b[K打包中 4 B / 10 B（40%）",
  };
  EXPECT_EQ(drawn.writes, expected);
}

TEST(ProgressLine, ClearErasesADrawnLineOnce) {
  Drawn drawn;
  drawn.now += 2s;
  drawn.line.show(5, 10);
  drawn.line.clear();
  drawn.line.clear();
  const std::vector<std::string> expected = {"\r\x1b[K打包中 5 B / 10 B（50%）", "\r\x1b[K"};
  EXPECT_EQ(drawn.writes, expected);
}

// The drawing thread shows what the run counted, and stopping it erases
// the line before it returns. The test waits for the drawing it expects
// rather than for any time to pass.
TEST(TerminalProgress, DrawsFromTheCountAndErasesOnStop) {
  const std::string expected = "\r\x1b[K打包中 2 B / 8 B（25%）";
  std::mutex mutex;
  std::condition_variable drawing;
  std::vector<std::string> writes;
  ProgressLine line(
      "打包中",
      [&](std::string_view text) {
        const std::lock_guard lock(mutex);
        writes.emplace_back(text);
        drawing.notify_all();
      },
      std::chrono::steady_clock::now, ProgressLine::Timing{0ms, 1ms});
  TerminalProgress progress(std::move(line), 1ms);
  progress.bytes().setTotal(8);
  progress.bytes().addDone(2);
  {
    std::unique_lock lock(mutex);
    drawing.wait(lock, [&] { return !writes.empty() && writes.back() == expected; });
  }
  progress.stop();
  progress.stop();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[writes.size() - 2], expected);
  EXPECT_EQ(writes.back(), "\r\x1b[K");
}

}  // namespace
}  // namespace plugseal::programs
