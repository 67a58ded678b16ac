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

}  // namespace

std::optional<std::string> patternLengthProblem(std::string_view line) {
  if (line.size() <= kMaxPatternBytes) return std::nullopt;
  return "模式长 " + std::to_string(line.size()) + " 字节，超过上限 " +
         std::to_string(kMaxPatternBytes) + " 字节";
}

Result<void> ExcludeRules::add(std::string_view line) {
  if (addsNothing(line)) return {};
  if (auto problem = patternLengthProblem(line)) return Failure(std::move(*problem));
  patterns_.push_back({texts_.size(), programs_.size()});
  texts_.append(line);
  compilePattern(line, programs_);
  return {};
}

Result<void> ExcludeRules::addLines(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  size_t number = 0;
  for (const auto part : text | std::views::split('\n')) {
    ++number;
    std::string_view line(part.begin(), part.end());
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (Result<void> added = add(line); !added) {
      return added.error().withContext("第 " + std::to_string(number) + " 行");
    }
  }
  return {};
}

std::string_view ExcludeRules::patternText(size_t index) const {
  const size_t end = index + 1 < patterns_.size() ? patterns_[index + 1].text : texts_.size();
  return std::string_view(texts_).substr(patterns_[index].text, end - patterns_[index].text);
}

std::string_view ExcludeRules::programOf(size_t index) const {
  const size_t end = index + 1 < patterns_.size() ? patterns_[index + 1].code : programs_.size();
  return std::string_view(programs_).substr(patterns_[index].code, end - patterns_[index].code);
}

bool ExcludeRules::excludes(std::string_view key, bool folder) const {
  MatchScratch scratch;
  for (size_t i = patterns_.size(); i-- > 0;) {
    const PatternProgram program(programOf(i));
    if (program.matches(key, folder, scratch)) return !program.reincludes();
  }
  return false;
}

Result<ExcludeRules> loadExcludeRules(std::span<const std::string> patternFiles,
                                      std::span<const std::string> patterns) {
  ExcludeRules rules;
  for (const std::string& file : patternFiles) {
    const Result<Bytes> text = readFile(file, kMaxPatternFileBytes);
    if (!text) return text.error().withContext("读排除规则文件");
    if (Result<void> added = rules.addLines(crxcore::asText(*text)); !added) {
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
