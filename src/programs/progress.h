#ifndef PROGRAMS_PROGRESS_H_
#define PROGRAMS_PROGRESS_H_

// A line on a terminal that shows how far a long run has come: the bytes
// done, the total and a percentage, rewritten in place. Runs that end soon
// never show it, and it is erased before the lines that follow it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "crxcore/byte_progress.h"

namespace plugseal::programs {

// "512 B", "1.5 KiB", "12.3 MiB", "1.2 GiB": one decimal from 1 KiB on.
std::string byteCount(uint64_t bytes);

// The line's text: "LABEL DONE / TOTAL（PERCENT%）", or "LABEL DONE" while the
// total is not known. DONE is shown no bigger than TOTAL.
std::string progressText(std::string_view label, uint64_t done, std::optional<uint64_t> total);

// Draws the line through `sink`, each time from the start of the line and
// erasing what was there ("\r\x1b[K"). Not thread-safe: one thread shows.
class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sink = std::function<void(std::string_view)>;
  struct Timing {
    std::chrono::milliseconds delay{1000};    // from the start to the first drawing
    std::chrono::milliseconds interval{100};  // the least time between two drawings
  };

  // The run starts now, by `clock`.
  ProgressLine(std::string label, Sink sink, Clock clock, Timing timing);

  // Draws the line for `done` of `total`, once the run has lasted the
  // delay, at most once per interval, and only when its text changed.
  void show(uint64_t done, std::optional<uint64_t> total);

  // Erases the line, if one is drawn.
  void clear();

 private:
  std::string label_;
  Sink sink_;
  Clock clock_;
  Timing timing_;
  std::chrono::steady_clock::time_point start_;
  std::optional<std::chrono::steady_clock::time_point> drawnAt_;
  std::string drawn_;
};

// A progress line on standard error, drawn from a ByteProgress on a thread
// of its own about ten times a second, after a second. Only for a terminal:
// see onStderr.
class TerminalProgress {
 public:
  // A progress line for a run that is starting, where standard error is a
  // terminal that can show one; nullptr elsewhere (a pipe, a file), so
  // that the output there stays as it is and nothing is counted.
  static std::unique_ptr<TerminalProgress> onStderr(std::string label);

  // The same with a line of one's own, shown every `interval`.
  TerminalProgress(ProgressLine line, std::chrono::milliseconds interval);
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;
  ~TerminalProgress();  // stop()

  // What the run counts its bytes into.
  crxcore::ByteProgress& bytes() { return bytes_; }

  // Stops drawing and erases the line; returns at once, not at the next
  // drawing. Idempotent.
  void stop();

 private:
  void drawUntilStopped(std::stop_token stop, std::chrono::milliseconds interval);

  crxcore::ByteProgress bytes_;
  ProgressLine line_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread drawer_;  // last, so that it stops first
};

}  // namespace plugseal::programs

#endif  // PROGRAMS_PROGRESS_H_
