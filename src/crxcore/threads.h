#ifndef CRXCORE_THREADS_H_
#define CRXCORE_THREADS_H_

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace crxcore {

// Starts `body` on a new thread kept in `threads`. std::jthread reports a
// refusal (a limit on processes, as containers set) only by throwing; it
// is caught here and becomes false, and the caller goes on with the
// threads it has, down to none.
template <typename Body>
bool tryStartThread(std::vector<std::jthread>& threads, Body body) {
  try {
    threads.emplace_back(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The number of threads worth running at once: one per core, at least one.
inline unsigned coreCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace crxcore

#endif  // CRXCORE_THREADS_H_
