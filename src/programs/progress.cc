/*
 * Formats and draws the progress line of a long run. TerminalProgress owns a thread that wakes
 * once per interval, reads the byte counts and passes them to ProgressLine::show, which decides
 * whether a drawing is due. ProgressLine has no lock of its own, so stop joins the thread before
 * it clears the line.
 */
#include "programs/progress.h"

#include <algorithm>
#include <array>

#include "programs/command.h"
#include "programs/platform.h"

namespace plugseal::programs {
namespace {

// Back to the start of the line, and everything to its end erased.
constexpr std::string_view kEraseLine = "\r\x1b[K";

}  // namespace

std::string byteCount(uint64_t bytes) {
  constexpr std::array<std::string_view, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  size_t unit = 0;
  uint64_t scale = 1024;
  // Stops at the last unit, so larger counts just get more digits: 5000 TiB stays "5000.0 TiB".
  while (unit + 1 < kUnits.size() && bytes / scale >= 1024) {
    scale *= 1024;
    ++unit;
  }
  // Tenths of the unit, rounded; the arithmetic stays in integers.
  const uint64_t tenths = bytes / scale * 10 + (bytes % scale * 10 + scale / 2) / scale;
  // For 1997 bytes, tenths is 1 * 10 + (973 * 10 + 512) / 1024 = 20, shown as "2.0 KiB".
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " +
         std::string(kUnits[unit]);
}

std::string progressText(std::string_view label, uint64_t done, std::optional<uint64_t> total) {
  std::string text(label);
  if (!total) return text + " " + byteCount(done);
  const uint64_t shown = std::min(done, *total);
  // A total of zero counts as finished, which also avoids dividing by it. The cast cuts the
  // fraction off, so 999 of 1000 shows 99%.
  const auto percent =
      *total == 0 ? 100 : static_cast<unsigned>(static_cast<double>(shown) * 100 / *total);
  return text + " " + byteCount(shown) + " / " + byteCount(*total) + "（" +
         std::to_string(percent) + "%）";
}

ProgressLine::ProgressLine(std::string label, Sink sink, Clock clock, Timing timing)
    : label_(std::move(label)),
      sink_(std::move(sink)),
      clock_(std::move(clock)),
      timing_(timing),
      start_(clock_()) {}

void ProgressLine::show(uint64_t done, std::optional<uint64_t> total) {
  const auto now = clock_();
  if (now - start_ < timing_.delay) return;
  if (drawnAt_ && now - *drawnAt_ < timing_.interval) return;
  std::string text = progressText(label_, done, total);
  // Leaves drawnAt_ alone, so a changed text need not wait another interval.
  if (text == drawn_) return;
  sink_(std::string(kEraseLine) + text);
  drawn_ = std::move(text);
  drawnAt_ = now;
}

void ProgressLine::clear() {
  if (drawn_.empty()) return;
  sink_(kEraseLine);
  // The empty text makes a second clear do nothing and lets a later show draw the same text again.
  drawn_.clear();
}

std::unique_ptr<TerminalProgress> TerminalProgress::onStderr(std::string label) {
  if (!stderrShowsProgressLines()) return nullptr;
  ProgressLine line(std::move(label), writeStderr, std::chrono::steady_clock::now,
                    ProgressLine::Timing{});
  return std::make_unique<TerminalProgress>(std::move(line), ProgressLine::Timing{}.interval);
}

TerminalProgress::TerminalProgress(ProgressLine line, std::chrono::milliseconds interval)
    : line_(std::move(line)) {
  // Started in the body, once the members the thread uses are constructed.
  drawer_ =
      std::jthread([this, interval](std::stop_token stop) { drawUntilStopped(stop, interval); });
}

TerminalProgress::~TerminalProgress() { stop(); }

void TerminalProgress::stop() {
  // After the first stop the thread is no longer joinable, so later calls, the destructor's
  // included, return here.
  if (!drawer_.joinable()) return;
  drawer_.request_stop();
  drawer_.join();
  line_.clear();
}

void TerminalProgress::drawUntilStopped(std::stop_token stop, std::chrono::milliseconds interval) {
  // Held for the wait on wake_; stop does not take it.
  std::unique_lock lock(mutex_);
  for (;;) {
    // Nothing but a stop ends the wait early.
    wake_.wait_for(lock, stop, interval, [] { return false; });
    if (stop.stop_requested()) return;
    line_.show(bytes_.done(), bytes_.total());
  }
}

}  // namespace plugseal::programs
