/*
 * Assembles zip archives and signed packages by joining byte strings, and alters finished ones for
 * tests. Offsets are taken from the length of what has been joined so far, so the order of the
 * joins matters. A signed package grows from the key outwards: public key, crx_id, signed data,
 * signature, header, whole package.
 */
#include "tests/support/crx_builder.h"

#include <openssl/evp.h>

#include <algorithm>

#include "tests/support/test_keys.h"

namespace crxtest {
namespace {

Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// CRC-32 of zip (reflected 0xEDB88320), bit by bit.
uint32_t crc32(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (const uint8_t byte : data) {
    crc ^= byte;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

uint32_t le32At(const Bytes& bytes, size_t at) {
  // The top byte is widened to unsigned before its shift, since as an int it could reach the sign
  // bit.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

Bytes sha256(const Bytes& data) {
  Bytes digest(32);
  EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  return digest;
}

Bytes storedZip(const std::vector<std::pair<std::string, Bytes>>& files) {
  Bytes archive;
  Bytes directory;
  for (const auto& [name, contents] : files) {
    const auto size = static_cast<uint32_t>(contents.size());
    // Flag 0x0008 announces a data descriptor, which is why the local header below carries zeros
    // for the CRC and both sizes.
    const Bytes fixed =
        join({le16(20), le16(0x0008), le16(0), le32(0)});  // version, flags, method, time+date
    const Bytes sizes = join({le32(crc32(contents)), le32(size), le32(size)});
    // Must come before the entry is appended: archive.size() is still the offset of this entry's
    // local header.
    directory = join({directory, le32(0x02014B50), le16(20), fixed, sizes,
                      le16(static_cast<uint16_t>(name.size())), le16(0), le16(0), le16(0), le16(0),
                      le32(0), le32(static_cast<uint32_t>(archive.size())), text(name)});
    archive = join({archive, le32(0x04034B50), fixed, le32(0), le32(0), le32(0),
                    le16(static_cast<uint16_t>(name.size())), le16(0), text(name), contents,
                    le32(0x08074B50), sizes});
  }
  const auto count = static_cast<uint16_t>(files.size());
  return join({archive, directory, le32(0x06054B50), le16(0), le16(0), le16(count), le16(count),
               le32(static_cast<uint32_t>(directory.size())),
               le32(static_cast<uint32_t>(archive.size())), le16(0)});
}

// One flipped bit makes a CRC wrong, and both copies get the same flip, so descriptor and
// directory still agree with each other.
Bytes withWrongCrcs(Bytes archive) {
  for (size_t at = 0; at + 4 <= archive.size(); ++at) {
    const uint32_t signature = le32At(archive, at);
    if (signature == 0x08074B50) archive[at + 4] ^= 1;   // data descriptor
    if (signature == 0x02014B50) archive[at + 16] ^= 1;  // central directory header
  }
  return archive;
}

SignedPackage developerPackage(const std::string& pem, const Bytes& archive) {
  SignedPackage p;
  p.publicKeyDer = testkeys::publicKeyDerOfPem(pem);
  const Bytes digest = sha256(p.publicKeyDer);
  // The crx_id is the first 16 of the 32 digest bytes.
  const Bytes crxId(digest.begin(), digest.begin() + 16);
  p.signedHeaderData = field(1, crxId);
  // The signature covers the signed data as well as the archive, so signedHeaderData has to be
  // complete by now.
  const Bytes signature = testkeys::signSha256(pem, signingInput(p.signedHeaderData, archive));
  p.header = join({field(3, proof(p.publicKeyDer, signature)), field(10000, p.signedHeaderData)});
  p.bytes = package(p.header, archive);
  // Gives the first match in the finished package, or its size when there is none.
  const auto find = [&](const Bytes& part) {
    return static_cast<size_t>(
        std::search(p.bytes.begin(), p.bytes.end(), part.begin(), part.end()) - p.bytes.begin());
  };
  p.signatureAt = find(signature);
  p.crxIDAt = find(crxId);
  return p;
}

Bytes withZip64End(const Bytes& archive) {
  // An end record without a comment is 22 bytes long; the entry count, directory size and
  // directory offset sit at 10, 12 and 16 in it.
  const size_t endAt = archive.size() - 22;
  const uint64_t count = archive[endAt + 10] | archive[endAt + 11] << 8;
  const uint64_t size = le32At(archive, endAt + 12);
  const uint64_t offset = le32At(archive, endAt + 16);
  const auto le64 = [](uint64_t v) {
    return join({le32(static_cast<uint32_t>(v)), le32(v >> 32)});
  };
  // 44 is the record's 56 bytes less the 12 of its signature and of this size field.
  const Bytes record = join({le32(0x06064B50), le64(44), le16(45), le16(45), le32(0), le32(0),
                             le64(count), le64(count), le64(size), le64(offset)});
  // The new record starts where the old end record did, so endAt is its offset.
  const Bytes locator = join({le32(0x07064B50), le32(0), le64(endAt), le32(1)});
  return join({Bytes(archive.begin(), archive.begin() + static_cast<ptrdiff_t>(endAt)), record,
               locator, Bytes(archive.begin() + static_cast<ptrdiff_t>(endAt), archive.end())});
}

// The length field is at 8, after magic and version: a header of 300 bytes ends at 312.
size_t headerEnd(const Bytes& package) { return 12 + le32At(package, 8); }

std::string archiveOf(std::string_view package) {
  if (package.size() < 12) return {};
  const size_t end = headerEnd(Bytes(package.begin(), package.begin() + 12));
  return package.size() < end ? std::string() : std::string(package.substr(end));
}

}  // namespace crxtest
