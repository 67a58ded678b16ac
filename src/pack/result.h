#ifndef PACK_RESULT_H_
#define PACK_RESULT_H_

// The pipeline's byte and result types: those of the whole code, so that a
// failure from any layer reaches the program's fatal line unchanged.
#include "crxcore/bytes.h"
#include "crxcore/result.h"

namespace plugseal {

using crxcore::Bytes;
using crxcore::ByteView;
using crxverify::Failure;
using crxverify::Result;

}  // namespace plugseal

#endif  // PACK_RESULT_H_
