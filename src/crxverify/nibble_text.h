#ifndef CRXVERIFY_NIBBLE_TEXT_H_
#define CRXVERIFY_NIBBLE_TEXT_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace crxverify {

// Two characters of the 16-character `alphabet` per byte, high half first:
// "0123456789abcdef" gives hex, "abcdefghijklmnop" the extension ID's letters.
std::string nibbleText(std::span<const uint8_t> bytes, std::string_view alphabet);

}  // namespace crxverify

#endif  // CRXVERIFY_NIBBLE_TEXT_H_
