#ifndef CRXCORE_PEM_H_
#define CRXCORE_PEM_H_

// The textual key file form (RFC 7468) and base64 (RFC 4648).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crxcore {

// The decoded body of the first complete PEM block in `text`: a line
// "-----BEGIN LABEL-----", optional header lines ("Name: value"), base64
// lines, and the line "-----END LABEL-----" with the same label. Text
// around the block is ignored, and so are the label and the headers. A
// candidate that is cut off or whose body is not base64 is passed over
// and the search goes on after its BEGIN line. nullopt when no block is
// complete.
std::optional<std::vector<uint8_t>> firstPemBlock(std::string_view text);

// The decoded body of the first complete PEM block in `text` that holds a
// key: that of firstPemBlock, except that a first block labelled "EC
// PARAMETERS", which `openssl ecparam -genkey` writes before the key, is
// passed over for the next complete block when there is one.
std::optional<std::vector<uint8_t>> firstKeyPemBlock(std::string_view text);

// True when `text` holds a complete PEM block whose label ends in
// "PRIVATE KEY" ("EC PRIVATE KEY", "ENCRYPTED PRIVATE KEY" and the like).
bool holdsPrivateKeyPem(std::string_view text);

// One PEM block with `label`, no header lines, and the base64 body in
// lines of 64 characters, every line ended by a line feed.
std::string encodePem(std::string_view label, std::span<const uint8_t> body);

// Standard base64 (RFC 4648) with "=" padding and no line breaks.
std::string encodeBase64(std::span<const uint8_t> data);

// Strict standard base64 (RFC 4648) with padding, no blanks allowed.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

}  // namespace crxcore

#endif  // CRXCORE_PEM_H_
