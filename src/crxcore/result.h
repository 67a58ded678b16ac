#ifndef CRXCORE_RESULT_H_
#define CRXCORE_RESULT_H_

// The one result type of the whole code: the library's public one, so that
// a failure reaches a library user or the program's fatal line unchanged.
#include "crxverify/result.h"

namespace crxcore {

using crxverify::Failure;
using crxverify::Result;

}  // namespace crxcore

#endif  // CRXCORE_RESULT_H_
