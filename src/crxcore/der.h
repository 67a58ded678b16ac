#ifndef CRXCORE_DER_H_
#define CRXCORE_DER_H_

// A reader of DER (X.690) elements, for the small key structures the
// library decodes itself. Only the forms DER allows are accepted: one-byte
// tags, definite lengths in their shortest form, content inside the input.

#include <cstdint>
#include <optional>
#include <span>

namespace crxcore {

namespace der {
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kObjectIdentifier = 0x06;
inline constexpr uint8_t kSequence = 0x30;
// Explicitly tagged context-specific fields [0] and [1].
inline constexpr uint8_t kContext0 = 0xA0;
inline constexpr uint8_t kContext1 = 0xA1;
}  // namespace der

struct DerElement {
  uint8_t tag = 0;
  std::span<const uint8_t> content;
};

// Reads the elements of a DER encoding one after the other.
class DerReader {
 public:
  explicit DerReader(std::span<const uint8_t> bytes) : rest_(bytes) {}

  // The next element, or nullopt at the end or when the next bytes are not
  // a DER element (the reader then stays where it was).
  std::optional<DerElement> next();

  // The next element when it has `tag`; otherwise nullopt, and nothing is
  // consumed.
  std::optional<DerElement> nextIf(uint8_t tag);

  bool atEnd() const { return rest_.empty(); }

 private:
  std::span<const uint8_t> rest_;
};

}  // namespace crxcore

#endif  // CRXCORE_DER_H_
