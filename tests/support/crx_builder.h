#ifndef TESTS_SUPPORT_CRX_BUILDER_H_
#define TESTS_SUPPORT_CRX_BUILDER_H_

// Builds header messages, archives and packages byte by byte for tests,
// with OpenSSL alone and independent of the code under test.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace crxtest {

using Bytes = std::vector<uint8_t>;

inline Bytes varint(uint64_t v) {
  Bytes out;
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>((v & 0x7F) | 0x80));
  out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Nine bytes with the continuation bit set, then `last`: the longest varint.
inline Bytes tenByteVarint(uint8_t last) {
  Bytes b(9, 0x80);
  b.push_back(last);
  return b;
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

// SHA-256, by OpenSSL.
Bytes sha256(const Bytes& data);

// A zip archive of `files`, in the order given: each entry stored (not
// compressed) and followed by a data descriptor, then the central
// directory and the end record.
Bytes storedZip(const std::vector<std::pair<std::string, Bytes>>& files);

// `archive` (ending in an end record without a comment) with the zip64 end
// record and locator put before its end record, as an archive with many
// entries or large sizes has them.
Bytes withZip64End(const Bytes& archive);

// `archive` with the CRC-32 of every entry wrong in the records that carry
// it (data descriptors and central directory headers).
Bytes withWrongCrcs(Bytes archive);

// A package as pack writes it: the developer's proof, signed with the key
// in `pem`, then the signed data with the crx_id of its public key.
struct SignedPackage {
  Bytes bytes;
  Bytes header;
  Bytes publicKeyDer;
  Bytes signedHeaderData;
  size_t signatureAt = 0;  // where the developer's signature begins in `bytes`
  size_t crxIDAt = 0;      // where the crx_id begins in `bytes`
};
SignedPackage developerPackage(const std::string& pem, const Bytes& archive);

// Where the header of a package ends: 12 plus the header length.
size_t headerEnd(const Bytes& package);

// The archive of a package held as text: everything after the header, or
// "" when the text is too short for the header it announces.
std::string archiveOf(std::string_view package);

// `bytes` with the bits of `mask` flipped at `at`.
inline Bytes flipped(Bytes bytes, size_t at, uint8_t mask = 0x40) {
  bytes.at(at) ^= mask;
  return bytes;
}

}  // namespace crxtest

#endif  // TESTS_SUPPORT_CRX_BUILDER_H_
