#include "pack/exclude.h"

#include <ranges>

#include "platform/file_io.h"

namespace plugseal::pack {

using platform::readFile;

namespace {

// Far more than any pattern file written by hand or by a tool; a bigger
// one (a device, a log given by mistake) fails before it is read whole.
constexpr uint64_t kMaxPatternFileBytes = uint64_t{1} << 20;

// git skips it in front of a pattern file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// True when `line` holds no pattern: it is a comment, or nothing but
// spaces up to its end or a NUL byte.
bool addsNothing(std::string_view line) {
  const std::string_view read = line.substr(0, line.find('\0'));
  return line.starts_with('#') || read.find_first_not_of(' ') == std::string_view::npos;
}

// Seven bits a byte, low bits first; a set top bit says more follow.
void appendVarint(std::string& out, size_t value) {
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>(0x80 | (value & 0x7F)));
  out.push_back(static_cast<char>(value));
}

// The varint that `bytes` begins with, which it takes off them.
size_t takeVarint(std::string_view& bytes) {
  size_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<uint8_t>(bytes.front());
    bytes.remove_prefix(1);
    value |= size_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return value;
  }
}

// The line to compile for `line`: the same, except that "./" in front
// (after a "!"), once or more, becomes the "/" that ties a pattern to the
// root.
std::string tiedToRootWhereDotted(std::string_view line) {
  const size_t bang = line.starts_with('!') ? 1 : 0;
  std::string_view rest = line.substr(bang);
  if (!rest.starts_with("./")) return std::string(line);
  while (rest.starts_with("./")) rest.remove_prefix(2);
  return std::string(line.substr(0, bang)) + "/" + std::string(rest);
}

}  // namespace

std::optional<std::string> patternLengthProblem(std::string_view line) {
  if (line.size() <= kMaxPatternBytes) return std::nullopt;
  return "模式长 " + std::to_string(line.size()) + " 字节，超过上限 " +
         std::to_string(kMaxPatternBytes) + " 字节";
}

Result<void> ExcludeRules::add(std::string_view line) { return add(line, {0, 0}); }

Result<void> ExcludeRules::add(std::string_view line, std::pair<uint32_t, uint32_t> origin) {
  if (addsNothing(line)) return {};
  if (auto problem = patternLengthProblem(line)) return Failure(std::move(*problem));
  Patterns& patterns = patternsToAddTo();
  patterns.starts.push_back(patterns.bytes.size());
  patterns.origins.push_back(origin);
  appendVarint(patterns.bytes, line.size());
  patterns.bytes.append(line);
  compilePattern(tiedToRootWhereDotted(line), patterns.bytes);
  return {};
}

Result<void> ExcludeRules::addLines(std::string_view text, std::string_view file) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  Patterns& patterns = patternsToAddTo();
  patterns.files.emplace_back(file);
  const auto fileNumber = static_cast<uint32_t>(patterns.files.size());
  uint32_t number = 0;  // a pattern file is far shorter than 2^32 lines
  for (const auto part : text | std::views::split('\n')) {
    ++number;
    std::string_view line(part.begin(), part.end());
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (Result<void> added = add(line, {fileNumber, number}); !added) {
      return added.error().withContext("第 " + std::to_string(number) + " 行");
    }
  }
  return {};
}

ExcludeRules::Patterns& ExcludeRules::patternsToAddTo() {
  if (!patterns_) {
    patterns_ = std::make_shared<Patterns>();
  } else if (patterns_.use_count() > 1) {
    patterns_ = std::make_shared<Patterns>(*patterns_);
  }
  return *patterns_;
}

std::pair<std::string_view, std::string_view> ExcludeRules::patternAt(size_t index) const {
  const std::vector<size_t>& starts = patterns_->starts;
  const std::string& bytes = patterns_->bytes;
  const size_t end = index + 1 < starts.size() ? starts[index + 1] : bytes.size();
  std::string_view pattern(bytes.data() + starts[index], end - starts[index]);
  const size_t textLength = takeVarint(pattern);
  return {pattern.substr(0, textLength), pattern.substr(textLength)};
}

std::string_view ExcludeRules::patternText(size_t index) const { return patternAt(index).first; }

PatternSource ExcludeRules::patternSource(size_t index) const {
  const auto [file, line] = patterns_->origins[index];
  if (file == 0) return {};
  return {patterns_->files[file - 1], line};
}

bool ExcludeRules::excludes(std::string_view key, bool folder) const {
  const MatchedPath path(key, folder);
  MatchScratch scratch;
  for (size_t i = size(); i-- > 0;) {
    const PatternProgram program(patternAt(i).second);
    if (program.matches(path, scratch)) return !program.reincludes();
  }
  return false;
}

void ExcludeRules::noteMatches(std::string_view key, bool folder, PatternUse& use) const {
  if (use.unmatched == 0) return;
  const MatchedPath path(key, folder);
  MatchScratch scratch;
  for (size_t i = 0; i < size(); ++i) {
    if (use.matched[i] || !PatternProgram(patternAt(i).second).matches(path, scratch)) continue;
    use.matched[i] = true;
    --use.unmatched;
  }
}

Result<ExcludeRules> loadExcludeRules(std::span<const std::string> patternFiles,
                                      std::span<const std::string> patterns) {
  ExcludeRules rules;
  for (const std::string& file : patternFiles) {
    const Result<Bytes> text = readFile(file, kMaxPatternFileBytes);
    if (!text) return text.error().withContext("读排除规则文件");
    if (Result<void> added = rules.addLines(crxcore::asText(*text), file); !added) {
      return added.error().withContext("读排除规则文件: " + file);
    }
  }
  for (const std::string& pattern : patterns) {
    if (Result<void> added = rules.add(pattern); !added) {
      return Failure("-exclude 的" + added.error().message());
    }
  }
  return rules;
}

}  // namespace plugseal::pack
