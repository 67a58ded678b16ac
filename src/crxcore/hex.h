#ifndef CRXCORE_HEX_H_
#define CRXCORE_HEX_H_

// Bytes as text, two characters per byte, high half first.

#include <optional>
#include <string>
#include <string_view>

#include "crxcore/bytes.h"

namespace crxcore {

// Lowercase hexadecimal from "0123456789abcdef".
std::string toHex(ByteView bytes);

// The letters "a" to "p" for the halves 0 to 15: the text form of an
// extension ID. 0x00 gives "aa", 0x0F "ap", 0xF0 "pa".
std::string deriveID(ByteView bytes);

// The value 0 to 15 of one hexadecimal digit, either case; nullopt for any
// other character.
std::optional<uint8_t> hexDigitValue(char c);

// The bytes of an even number of hexadecimal digits, either case; nullopt
// for anything else.
std::optional<Bytes> fromHex(std::string_view hex);

}  // namespace crxcore

#endif  // CRXCORE_HEX_H_
