#ifndef PLUGSEAL_RESULT_H_
#define PLUGSEAL_RESULT_H_

// The command shares the library's error value, so that a library error
// reaches `fatal` with its message unchanged.
#include "crxverify/result.h"

namespace plugseal {

using crxverify::Error;
using crxverify::fail;
using crxverify::Result;

}  // namespace plugseal

#endif  // PLUGSEAL_RESULT_H_
