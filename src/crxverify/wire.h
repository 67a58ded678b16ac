#ifndef CRXVERIFY_WIRE_H_
#define CRXVERIFY_WIRE_H_

// Reading Protocol Buffers messages in the wire format, without knowing
// their types: the length-delimited fields of one message, by number.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "crxcore/bytes.h"
#include "crxcore/result.h"

namespace crxverify {

using crxcore::ByteView;

// The length-delimited values of one message, by field number, each list
// in message order. Values are views into the message.
using FieldMap = std::unordered_map<int64_t, std::vector<ByteView>>;

// What walkProto collected, and how the walk ended.
struct WalkResult {
  FieldMap fields;
  Result<void> status;     // the one failure: "字段 N 长度越界"
  bool readToEnd = false;  // every byte was read: no failure and no quiet early end
};

// Collects the length-delimited fields of `message`, stepping over varint
// and fixed-width values. Cut-off content, group tags and undefined wire
// types end the walk quietly. The one failure is a length that runs past
// the end; `fields` then holds what came before it.
WalkResult walkProto(ByteView message);

}  // namespace crxverify

#endif  // CRXVERIFY_WIRE_H_
