// walkProto and readVarint on arbitrary bytes. Besides not crashing, every
// value collected must be a view into the message that stands right behind
// a length varint giving its size; the values of one field must follow each
// other in message order; the values and the failure must be those of the
// wire rules written out plainly here; and a walk of a prefix of the message
// may only see a prefix of what the whole walk sees.

#include <map>
#include <optional>
#include <string>

#include "crxcore/bytes.h"
#include "crxverify/wire.h"
#include "fuzz/fuzz_support.h"

namespace {

using crxcore::ByteView;
using crxcore::readVarint;
using crxverify::walkProto;
using crxverify::WalkResult;
using fuzz::check;

constexpr size_t kMaxVarintBytes = 10;

// readVarint against the byte pattern of a varint: continuation bits on
// every byte but the last, at most ten bytes, the value from the low seven
// bits of each byte.
void checkVarint(ByteView bytes) {
  const crxcore::Varint varint = readVarint(bytes);
  const size_t window = std::min(bytes.size(), kMaxVarintBytes);
  if (varint.count == 0) {
    check(varint.value == 0, "a missing varint reads as 0");
    for (size_t k = 0; k < window; ++k) check(bytes[k] >= 0x80, "a terminated varint was missed");
    return;
  }
  check(varint.count <= window, "varint longer than ten bytes or than its input");
  uint64_t value = 0;
  for (size_t k = 0; k < varint.count; ++k) {
    check((bytes[k] < 0x80) == (k + 1 == varint.count), "varint ends at its first low byte");
    if (7 * k < 64) value |= static_cast<uint64_t>(bytes[k] & 0x7F) << (7 * k);
  }
  check(varint.value == value, "varint value");
}

// True when a varint of one to ten bytes that ends right before `value`
// reads as its size.
bool lengthPrecedes(ByteView message, ByteView value) {
  const size_t at = fuzz::offsetIn(message, value);
  for (size_t k = 1; k <= kMaxVarintBytes && k <= at; ++k) {
    const crxcore::Varint length = readVarint(message.subspan(at - k));
    if (length.count == k && length.value == value.size()) return true;
  }
  return false;
}

void checkWalk(ByteView message, const WalkResult& walk) {
  size_t total = 0;
  for (const auto& [field, values] : walk.fields) {
    check(field >= 0 && field < (int64_t{1} << 61), "field number from a tag");
    check(!values.empty(), "a field is listed only with a value");
    size_t end = 0;
    for (ByteView value : values) {
      check(fuzz::inside(message, value), "value lies inside the message");
      const size_t at = fuzz::offsetIn(message, value);
      check(at >= end + 2, "values of one field in order, each behind a tag and a length");
      check(lengthPrecedes(message, value), "value stands behind its length");
      end = at + value.size();
      total += value.size();
    }
  }
  check(total <= message.size(), "values do not overlap");
  if (walk.status) return;
  const std::string& text = walk.status.error().message();
  check(text.starts_with("字段 ") && text.ends_with(" 长度越界"), "the one walk error");
}

// The wire rules written out once more, plainly: a value collected for a
// field, by where it stands.
struct ModelValue {
  size_t at;
  size_t size;
  bool operator==(const ModelValue&) const = default;
};

struct ModelWalk {
  std::map<int64_t, std::vector<ModelValue>> fields;
  std::optional<int64_t> failedField;  // the field whose length ran past the end
};

// A varint of at most ten bytes at `at`: its value and the position behind it.
std::optional<std::pair<uint64_t, size_t>> varintAt(ByteView message, size_t at) {
  uint64_t value = 0;
  for (size_t k = 0; k < kMaxVarintBytes && at + k < message.size(); ++k) {
    value |= static_cast<uint64_t>(message[at + k] & 0x7F) << (7 * k);
    if (message[at + k] < 0x80) return std::pair(value, at + k + 1);
  }
  return std::nullopt;
}

// Fixed-width values (types 1 and 5) are stepped over unchecked; a missing
// varint, a group tag or types 6 and 7 end the walk quietly.
ModelWalk modelWalk(ByteView message) {
  ModelWalk walk;
  for (size_t at = 0; at < message.size();) {
    const auto tag = varintAt(message, at);
    if (!tag) break;
    const uint64_t type = tag->first & 7;
    if (type == 1 || type == 5) {
      at = tag->second + (type == 1 ? 8 : 4);
      continue;
    }
    const auto next = type == 0 || type == 2 ? varintAt(message, tag->second) : std::nullopt;
    if (!next) break;
    at = next->second;
    if (type == 0) continue;
    const auto field = static_cast<int64_t>(tag->first >> 3);
    if (next->first > message.size() - at) {
      walk.failedField = field;
      break;
    }
    walk.fields[field].push_back({at, static_cast<size_t>(next->first)});
    at += next->first;
  }
  return walk;
}

void checkAgainstModel(ByteView message, const WalkResult& walk) {
  const ModelWalk model = modelWalk(message);
  check(walk.fields.size() == model.fields.size(), "the fields the wire rules collect");
  for (const auto& [field, values] : model.fields) {
    const auto it = walk.fields.find(field);
    check(it != walk.fields.end() && it->second.size() == values.size(),
          "the values the wire rules collect");
    for (size_t k = 0; k < values.size(); ++k) {
      const ByteView value = it->second[k];
      check(ModelValue{fuzz::offsetIn(message, value), value.size()} == values[k],
            "each value where the wire rules find it");
    }
  }
  check(!walk.status == model.failedField.has_value(), "fails where the rules fail");
  if (model.failedField) {
    check(
        walk.status.error().message() == "字段 " + std::to_string(*model.failedField) + " 长度越界",
        "the failure names its field");
  }
}

// A cut-off message can end the walk sooner, never make it see other values.
void checkPrefix(ByteView message, const WalkResult& whole, size_t cut) {
  const WalkResult part = walkProto(message.first(cut));
  for (const auto& [field, values] : part.fields) {
    const auto it = whole.fields.find(field);
    check(it != whole.fields.end() && it->second.size() >= values.size(),
          "a prefix walk sees no value the whole walk missed");
    for (size_t k = 0; k < values.size(); ++k) {
      check(fuzz::sameView(values[k], it->second[k]), "a prefix walk sees the same values");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView message(data, size);
  checkVarint(message);
  const WalkResult walk = walkProto(message);
  checkWalk(message, walk);
  checkAgainstModel(message, walk);
  checkPrefix(message, walk, size / 2);
  return 0;
}
