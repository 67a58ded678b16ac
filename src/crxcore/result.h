#ifndef CRXCORE_RESULT_H_
#define CRXCORE_RESULT_H_

// The one result type of the whole code: the library's public one, so that
// a failure reaches a library user or the program's fatal line unchanged.
#include "crxcore/bytes.h"
#include "crxverify/result.h"

namespace crxcore {

using crxverify::Failure;
using crxverify::Result;

}  // namespace crxcore

// The packer's rooms (platform, json, zip, pack, programs) use the same
// byte and result types under their own names.
namespace plugseal {

using crxcore::Bytes;
using crxcore::ByteView;
using crxverify::Failure;
using crxverify::Result;

}  // namespace plugseal

#endif  // CRXCORE_RESULT_H_
