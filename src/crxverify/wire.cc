/*
 * Walks one message tag by tag, keeping views of length-delimited values and stepping over the
 * rest. Nested messages are not entered; a caller walks a value again for that.
 */
#include "crxverify/wire.h"

#include <string>

namespace crxverify {
namespace {

using crxcore::readVarint;
using crxcore::Varint;

enum WireType : uint64_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kFixed32 = 5,
};

}  // namespace

WalkResult walkProto(ByteView message) {
  WalkResult result;
  size_t i = 0;
  while (i < message.size()) {
    const Varint tag = readVarint(message.subspan(i));
    if (tag.count == 0) break;
    const size_t p = i + tag.count;
    // The low three bits are the wire type: tag 0x12 is field 2, type 2.
    const auto field = static_cast<int64_t>(tag.value >> 3);
    switch (tag.value & 7) {
      case kVarint: {
        const Varint skipped = readVarint(message.subspan(p));
        if (skipped.count == 0) return result;
        i = p + skipped.count;
        break;
      }
      case kFixed64:
        // This may pass the end; the loop then stops and `readToEnd` stays false.
        i = p + 8;
        break;
      case kFixed32:
        i = p + 4;
        break;
      case kLengthDelimited: {
        const Varint length = readVarint(message.subspan(p));
        if (length.count == 0) return result;
        const size_t q = p + length.count;
        // Compared with the bytes left, since q + length could overflow. In 0A 05 41, one byte is
        // left and 5 > 1 fails.
        if (length.value > static_cast<uint64_t>(message.size() - q)) {
          result.status = Failure("字段 " + std::to_string(field) + " 长度越界");
          return result;
        }
        result.fields[field].push_back(message.subspan(q, length.value));
        i = q + length.value;
        break;
      }
      default:  // groups are not entered; types 6 and 7 are undefined
        return result;
    }
  }
  result.readToEnd = i == message.size();
  return result;
}

}  // namespace crxverify
