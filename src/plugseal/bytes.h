#ifndef PLUGSEAL_BYTES_H_
#define PLUGSEAL_BYTES_H_

// Byte encoders shared by the archive and package writers: little-endian
// integers and Protocol Buffers varints and length-delimited fields.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace plugseal {

using Bytes = std::vector<uint8_t>;

void appendLe16(Bytes& out, uint16_t value);
void appendLe32(Bytes& out, uint32_t value);
void appendLe64(Bytes& out, uint64_t value);
void appendBytes(Bytes& out, std::span<const uint8_t> data);

// Lowercase hexadecimal, two digits per byte.
std::string toHex(std::span<const uint8_t> data);

// Base-128 varint, least significant group first: 0 -> 00, 300 -> AC 02.
void appendVarint(Bytes& out, uint64_t value);
Bytes encodeVarint(uint64_t value);

// One length-delimited field: varint(field * 8 + 2), varint(size), payload.
Bytes pbField(uint64_t field, std::span<const uint8_t> payload);

}  // namespace plugseal

#endif  // PLUGSEAL_BYTES_H_
