#ifndef TESTS_CRX_BUILDER_H_
#define TESTS_CRX_BUILDER_H_

// Builds header messages and packages byte by byte for tests, independent
// of the code under test.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace crxtest {

using Bytes = std::vector<uint8_t>;

inline Bytes varint(uint64_t v) {
  Bytes out;
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>((v & 0x7F) | 0x80));
  out.push_back(static_cast<uint8_t>(v));
  return out;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One length-delimited field.
inline Bytes field(uint64_t number, const Bytes& payload) {
  return join({varint(number * 8 + 2), varint(payload.size()), payload});
}

inline Bytes proof(const Bytes& publicKey, const Bytes& signature) {
  return join({field(1, publicKey), field(2, signature)});
}

inline Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

inline Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// "Cr24", the version, the header length, the header and the archive.
inline Bytes package(const Bytes& header, const Bytes& archive, uint32_t version = 3) {
  return join(
      {text("Cr24"), le32(version), le32(static_cast<uint32_t>(header.size())), header, archive});
}

// The signing input: "CRX3 SignedData\0", le32(size), the signed data, the archive.
inline Bytes signingInput(const Bytes& signedHeaderData, const Bytes& archive) {
  return join({text(std::string_view("CRX3 SignedData\0", 16)),
               le32(static_cast<uint32_t>(signedHeaderData.size())), signedHeaderData, archive});
}

}  // namespace crxtest

#endif  // TESTS_CRX_BUILDER_H_
