#ifndef TESTS_SUPPORT_HELD_CALL_H_
#define TESTS_SUPPORT_HELD_CALL_H_

// Runs a program with one of its system calls held up for a while, so that
// a test can act at that moment: another process racing it, deterministically
// (POSIX systems with strace).

#include <functional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testing_support {

// True when strace is there and may trace a child here.
bool straceWorks();

// What the environment of a program run under strace needs: the sanitizer
// builds' leak check cannot work under a tracer, and would add its
// complaint to what the program writes.
std::vector<std::string> tracedEnvironment();

struct HeldRun {
  RunResult result;
  bool held = false;  // the call was reached, and `whileHeld` ran
};

// Runs `binary` with `args` in `cwd` under strace, which holds the `nth`
// call of the system call `call` (counted per thread) for `holdMillis`
// before it is made, and runs `whileHeld` as soon as that call has begun.
HeldRun runHoldingCall(const std::string& binary, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& call, int nth, int holdMillis,
                       const std::function<void()>& whileHeld);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_HELD_CALL_H_
