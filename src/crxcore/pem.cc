#include "crxcore/pem.h"

#include "crxcore/openssl_util.h"

#include <openssl/evp.h>

#include <algorithm>
#include <iterator>

namespace crxcore {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// Reads the line at `pos` without its line feed and trailing blanks, and
// moves `pos` past it.
std::string_view takeLine(std::string_view text, size_t& pos) {
  const size_t nl = text.find('\n', pos);
  const size_t end = nl == std::string_view::npos ? text.size() : nl;
  std::string_view line = text.substr(pos, end - pos);
  pos = nl == std::string_view::npos ? text.size() : nl + 1;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// The next BEGIN line at or after `from` that starts a line.
size_t findBegin(std::string_view text, size_t from) {
  for (size_t at = text.find(kBegin, from); at != std::string_view::npos;
       at = text.find(kBegin, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return at;
  }
  return std::string_view::npos;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What became of one candidate block.
struct Candidate {
  std::optional<std::vector<uint8_t>> body;  // set when the block is complete
  size_t resumeAt = 0;                       // where to look for the next BEGIN line; npos: nowhere
  std::string_view label = {};
};

// The block whose BEGIN line starts at `at`. Every candidate ends at the
// first BEGIN or END line after its own BEGIN line, and the search goes on
// from there, so that no text is scanned more than twice and garbage of
// any size is rejected in time linear in its size.
Candidate readBlock(std::string_view text, size_t at) {
  size_t pos = at;
  const std::string_view beginLine = takeLine(text, pos);
  if (beginLine.size() < kBegin.size() + kDashes.size() || !beginLine.ends_with(kDashes)) {
    return {std::nullopt, pos};
  }
  const std::string_view label =
      beginLine.substr(kBegin.size(), beginLine.size() - kBegin.size() - kDashes.size());
  // Header lines ("Name: value") are skipped, never interpreted; a line of
  // dashes is never one.
  for (size_t next = pos; pos < text.size(); pos = next) {
    const std::string_view line = takeLine(text, next);
    if (line.starts_with(kBegin) || line.starts_with(kEnd) ||
        line.find(':') == std::string_view::npos) {
      break;
    }
  }
  const size_t bodyStart = pos;
  for (size_t lineStart = pos; lineStart < text.size(); lineStart = pos) {
    const std::string_view line = takeLine(text, pos);
    if (line.starts_with(kBegin)) return {std::nullopt, lineStart};  // cut off by the next block
    if (!line.starts_with(kEnd)) continue;
    const std::string_view endLabel = line.substr(kEnd.size());
    if (!endLabel.ends_with(kDashes) ||
        endLabel.substr(0, endLabel.size() - kDashes.size()) != label) {
      return {std::nullopt, pos};
    }
    const std::string_view body = text.substr(bodyStart, lineStart - bodyStart);
    std::string base64;  // of a private key, as a rule: reserved once, cleared after
    base64.reserve(body.size() - static_cast<size_t>(std::ranges::count_if(body, isBlank)));
    const ClearOnExit clearBase64(base64);
    std::ranges::copy_if(body, std::back_inserter(base64), [](char c) { return !isBlank(c); });
    return {decodeBase64(base64), pos, label};
  }
  return {std::nullopt, std::string_view::npos};  // no END line follows: no block can complete
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Calls `take` with each complete block in turn, until it returns true.
template <typename Take>
void forEachPemBlock(std::string_view text, Take take) {
  for (size_t at = findBegin(text, 0); at != std::string_view::npos;) {
    Candidate candidate = readBlock(text, at);
    if (candidate.body && take(candidate)) return;
    if (candidate.resumeAt == std::string_view::npos) return;
    at = findBegin(text, candidate.resumeAt);
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> firstPemBlock(std::string_view text) {
  std::optional<std::vector<uint8_t>> first;
  forEachPemBlock(text, [&](Candidate& block) {
    first = std::move(block.body);
    return true;
  });
  return first;
}

std::optional<std::vector<uint8_t>> firstKeyPemBlock(std::string_view text) {
  std::optional<std::vector<uint8_t>> first;
  bool firstBlock = true;
  forEachPemBlock(text, [&](Candidate& block) {
    if (first) clearSecret(*first);
    first = std::move(block.body);
    const bool passOver = firstBlock && block.label == "EC PARAMETERS";
    firstBlock = false;
    return !passOver;
  });
  return first;
}

bool holdsPrivateKeyPem(std::string_view text) {
  bool found = false;
  forEachPemBlock(text, [&](Candidate& block) {
    clearSecret(*block.body);
    found = block.label.ends_with("PRIVATE KEY");
    return found;
  });
  return found;
}

std::string encodeBase64(std::span<const uint8_t> data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');  // EVP_EncodeBlock adds a NUL
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(len));
  return out;
}

std::string encodePem(std::string_view label, std::span<const uint8_t> body) {
  constexpr size_t kBytesPerLine = 48;  // 64 base64 characters
  std::string out = std::string(kBegin) + std::string(label) + std::string(kDashes) + "\n";
  for (size_t at = 0; at < body.size(); at += kBytesPerLine) {
    out += encodeBase64(body.subspan(at, std::min(kBytesPerLine, body.size() - at)));
    out += '\n';
  }
  out += std::string(kEnd) + std::string(label) + std::string(kDashes) + "\n";
  return out;
}

// Written out because OpenSSL's decoders are looser than a PEM body may
// be: the block decoder accepts "=" in mid-text and counts padding into its
// length, the streaming one skips blanks and stops quietly at a "-".
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const int pad = last ? (text[at + 3] == '=') + (text[at + 2] == '=' && text[at + 3] == '=') : 0;
    uint32_t group = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = i < 4 - pad ? base64Value(text[at + i]) : 0;
      if (v < 0) return std::nullopt;
      group = group << 6 | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(group));
  }
  return out;
}

}  // namespace crxcore
