#ifndef CRXVERIFY_HEADER_H_
#define CRXVERIFY_HEADER_H_

#include "crxverify/crxverify.h"
#include "crxverify/wire.h"

namespace crxverify {

// ParseHeader on a header already walked, for callers that also need the
// walk itself (whether it read to the end) and so need not walk twice.
Result<Header> headerFromWalk(const WalkResult& walk);

}  // namespace crxverify

#endif  // CRXVERIFY_HEADER_H_
