#include "pack/exclude.h"

#include <optional>
#include <ranges>

#include "platform/file_io.h"

namespace plugseal::pack {

using platform::readFile;

namespace {

constexpr size_t kNoStar = std::string_view::npos;

// Far more than any pattern file written by hand or by a tool; a bigger
// one (a device, a log given by mistake) fails before it is read whole.
constexpr uint64_t kMaxPatternFileBytes = uint64_t{1} << 20;

// The line without the blanks at its end that no "\" escapes.
std::string_view withoutTrailingBlanks(std::string_view line) {
  size_t end = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      end = ++i + 1;
    } else if (line[i] != ' ') {
      end = i + 1;
    }
  }
  return line.substr(0, end);
}

// Whether `c` is in the bracket expression that starts at glob[at] ("["),
// and where the glob goes on after it; nullopt when it has no "]", so that
// the "[" stands for itself.
struct Bracket {
  bool matched = false;
  size_t next = 0;
};
std::optional<Bracket> matchBracket(std::string_view glob, size_t at, unsigned char c) {
  size_t i = at + 1;
  const bool negated = i < glob.size() && (glob[i] == '!' || glob[i] == '^');
  if (negated) ++i;
  bool matched = false;
  for (bool first = true; i < glob.size(); first = false) {
    if (glob[i] == ']' && !first) return Bracket{matched != negated, i + 1};
    if (glob[i] == '\\' && i + 1 < glob.size()) ++i;
    const auto low = static_cast<unsigned char>(glob[i++]);
    auto high = low;
    if (i + 1 < glob.size() && glob[i] == '-' && glob[i + 1] != ']') {
      i += glob[i + 1] == '\\' && i + 2 < glob.size() ? 2 : 1;
      high = static_cast<unsigned char>(glob[i++]);
    }
    if (c >= low && c <= high) matched = true;
  }
  return std::nullopt;
}

// Matches one character of `name` against the glob item at glob[at] (not
// "*"); where the glob goes on, or nullopt when they differ.
std::optional<size_t> matchOne(std::string_view glob, size_t at, char c) {
  switch (glob[at]) {
    case '?':
      return at + 1;
    case '[':
      if (const auto bracket = matchBracket(glob, at, static_cast<unsigned char>(c))) {
        return bracket->matched ? std::optional(bracket->next) : std::nullopt;
      }
      break;
    case '\\':
      // A "\" at the very end escapes nothing: such a pattern never matches.
      if (at + 1 == glob.size()) return std::nullopt;
      return glob[at + 1] == c ? std::optional(at + 2) : std::nullopt;
  }
  return glob[at] == c ? std::optional(at + 1) : std::nullopt;
}

// One path element against a glob. A "*" takes as little as it can and
// more only when what follows fails; going back to the last "*" alone is
// enough, since a "*" matches any run of characters.
bool globMatches(std::string_view glob, std::string_view name) {
  size_t g = 0;
  size_t n = 0;
  size_t afterStar = kNoStar;
  size_t starTakes = 0;
  while (n < name.size()) {
    if (g < glob.size() && glob[g] == '*') {
      while (g < glob.size() && glob[g] == '*') ++g;
      afterStar = g;
      starTakes = n;
      continue;
    }
    if (g < glob.size()) {
      if (const auto next = matchOne(glob, g, name[n])) {
        g = *next;
        ++n;
        continue;
      }
    }
    if (afterStar == kNoStar) return false;
    g = afterStar;
    n = ++starTakes;
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

std::vector<std::string_view> elementsOf(std::string_view path) {
  std::vector<std::string_view> elements;
  for (const auto part : path | std::views::split('/')) {
    if (part.begin() != part.end()) elements.emplace_back(part.begin(), part.end());
  }
  return elements;
}

}  // namespace

void ExcludeRules::add(std::string_view line) {
  if (line.starts_with('#')) return;
  line = withoutTrailingBlanks(line);
  Pattern pattern;
  if (line.starts_with('!')) {
    pattern.reincludes = true;
    line.remove_prefix(1);
  }
  while (line.ends_with('/')) {
    pattern.foldersOnly = true;
    line.remove_suffix(1);
  }
  const bool anchored = line.find('/') != std::string_view::npos;
  const std::vector<std::string_view> elements = elementsOf(line);
  if (elements.empty()) return;
  if (!anchored) pattern.elements.push_back({true, {}});
  for (const std::string_view element : elements) {
    pattern.elements.push_back({anchored && element == "**", std::string(element)});
  }
  // A trailing "**" is everything inside, not the folder itself: one
  // element at least.
  if (anchored && pattern.elements.back().anyDepth) {
    pattern.elements.back() = {false, "*"};
    pattern.elements.push_back({true, {}});
  }
  patterns_.push_back(std::move(pattern));
}

void ExcludeRules::addLines(std::string_view text) {
  for (const auto part : text | std::views::split('\n')) {
    std::string_view line(part.begin(), part.end());
    if (line.ends_with('\r')) line.remove_suffix(1);
    add(line);
  }
}

// The path's elements against the pattern's, a "**" taking as few elements
// as it can, as a "*" does characters in globMatches.
bool ExcludeRules::matches(const Pattern& pattern, std::span<const std::string_view> path) {
  const std::vector<Element>& elements = pattern.elements;
  size_t e = 0;
  size_t p = 0;
  size_t afterAnyDepth = kNoStar;
  size_t anyDepthTakes = 0;
  while (p < path.size()) {
    if (e < elements.size() && elements[e].anyDepth) {
      afterAnyDepth = ++e;
      anyDepthTakes = p;
      continue;
    }
    if (e < elements.size() && globMatches(elements[e].glob, path[p])) {
      ++e;
      ++p;
      continue;
    }
    if (afterAnyDepth == kNoStar) return false;
    e = afterAnyDepth;
    p = ++anyDepthTakes;
  }
  while (e < elements.size() && elements[e].anyDepth) ++e;
  return e == elements.size();
}

bool ExcludeRules::excludes(std::string_view key, bool folder) const {
  if (patterns_.empty()) return false;
  const std::vector<std::string_view> path = elementsOf(key);
  for (const Pattern& pattern : patterns_ | std::views::reverse) {
    if (pattern.foldersOnly && !folder) continue;
    if (matches(pattern, path)) return !pattern.reincludes;
  }
  return false;
}

Result<ExcludeRules> loadExcludeRules(std::span<const std::string> patternFiles,
                                      std::span<const std::string> patterns) {
  ExcludeRules rules;
  for (const std::string& file : patternFiles) {
    const Result<Bytes> text = readFile(file, kMaxPatternFileBytes);
    if (!text) return text.error().withContext("读排除规则文件");
    rules.addLines(crxcore::asText(*text));
  }
  for (const std::string& pattern : patterns) rules.add(pattern);
  return rules;
}

}  // namespace plugseal::pack
