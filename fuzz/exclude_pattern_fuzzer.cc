// Exclusion patterns, compiled and matched, on arbitrary pattern files and
// paths. The first byte says whether the path is a folder (its low bit);
// the rest up to its last line feed is a pattern file, and what follows
// that line feed is the path.
//
// Invariant: ExcludeRules gives the answer of a reference written straight
// from git's rules (but for the one reading where they part: "./" in front
// ties a pattern to the root), which reads the raw pattern text again at
// each step and tries every way a star can go (exponential, so only asked
// on short inputs).
// Every pattern line longer than kMaxPatternBytes is refused with its line
// number, every other line is taken, and each pattern keeps its text as
// typed. Long and hostile inputs must not crash or hang.

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pack/exclude.h"

namespace {

using fuzz::check;
using plugseal::pack::ExcludeRules;
using plugseal::pack::kMaxPatternBytes;

// The reference is asked only within these, so that it stays fast.
constexpr size_t kMaxReferencePatterns = 64;
constexpr size_t kMaxReferenceKey = 16;
constexpr size_t kMaxReferenceStars = 6;

// Whether byte `c` is in the bracket expression that starts at glob[at],
// read item by item as git reads it for each byte; `next` is set to where
// the glob goes on. nullopt when the expression never ends or names an
// unknown class: then nothing matches.
std::optional<bool> inBracket(std::string_view glob, size_t at, unsigned char c, size_t& next) {
  const auto byte = [&](size_t i) -> unsigned char { return i < glob.size() ? glob[i] : 0; };
  size_t i = at + 1;
  const bool negated = byte(i) == '!' || byte(i) == '^';
  if (negated) ++i;
  bool matched = false;
  unsigned char previous = 0;
  for (bool first = true; first || byte(i) != ']'; first = false) {
    unsigned char item = byte(i);
    if (item == 0) return std::nullopt;
    if (item == '\\') {
      item = byte(++i);
      if (item == 0) return std::nullopt;
      matched |= item == c;
    } else if (item == '-' && previous != 0 && byte(i + 1) != 0 && byte(i + 1) != ']') {
      item = byte(++i);
      if (item == '\\') item = byte(++i);
      if (item == 0) return std::nullopt;
      matched |= c >= previous && c <= item;
      item = 0;
    } else if (item == '[' && byte(i + 1) == ':') {
      const size_t close = glob.find(']', i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      if (close >= i + 3 && glob[close - 1] == ':') {
        const std::string_view name = glob.substr(i + 2, close - i - 3);
        const int ch = c;
        bool in = false;
        if (name == "alnum")
          in = std::isalnum(ch);
        else if (name == "alpha")
          in = std::isalpha(ch);
        else if (name == "blank")
          in = ch == ' ' || ch == '\t';
        else if (name == "cntrl")
          in = std::iscntrl(ch);
        else if (name == "digit")
          in = std::isdigit(ch);
        else if (name == "graph")
          in = std::isgraph(ch);
        else if (name == "lower")
          in = std::islower(ch);
        else if (name == "print")
          in = std::isprint(ch);
        else if (name == "punct")
          in = std::ispunct(ch);
        else if (name == "space")
          in = std::isspace(ch) && ch != '\v' && ch != '\f';
        else if (name == "upper")
          in = std::isupper(ch);
        else if (name == "xdigit")
          in = std::isxdigit(ch);
        else
          return std::nullopt;
        in = in && c < 0x80;  // git's classes are ASCII only, whatever the locale
        matched |= in;
        item = 0;
        i = close;
      } else {
        matched |= c == '[';
      }
    } else {
      matched |= item == c;
    }
    previous = item;
    ++i;
  }
  next = i + 1;
  return matched != negated && c != '/';
}

// glob[g...] against text[t...], trying every way; "**" spans folders only
// as a whole element of `glob`, whose start counts as an element's start.
bool globMatches(std::string_view glob, size_t g, std::string_view text, size_t t) {
  if (g == glob.size()) return t == text.size();
  const char c = glob[g];
  if (c == '*') {
    size_t end = g;
    while (end < glob.size() && glob[end] == '*') ++end;
    const std::string_view after = glob.substr(end);
    const bool whole = end - g >= 2 && (g == 0 || glob[g - 1] == '/') &&
                       (after.empty() || after[0] == '/' || after.starts_with("\\/"));
    if (whole && after.starts_with('/') && globMatches(glob, end + 1, text, t)) return true;
    for (size_t u = t; u <= text.size(); ++u) {
      if (globMatches(glob, end, text, u)) return true;
      if (!whole && (u == text.size() || text[u] == '/')) break;
    }
    return false;
  }
  if (t == text.size()) return false;
  switch (c) {
    case '?':
      return text[t] != '/' && globMatches(glob, g + 1, text, t + 1);
    case '[': {
      size_t next = 0;
      const std::optional<bool> in = inBracket(glob, g, text[t], next);
      return in.value_or(false) && globMatches(glob, next, text, t + 1);
    }
    case '\\':
      return g + 1 < glob.size() && glob[g + 1] == text[t] && globMatches(glob, g + 2, text, t + 1);
    default:
      return c == text[t] && globMatches(glob, g + 1, text, t + 1);
  }
}

// One line's verdict on the path: nullopt when it says nothing, else
// whether it leaves the path out.
std::optional<bool> referenceLine(std::string line, std::string_view key, bool folder) {
  if (line.empty() || line[0] == '#') return std::nullopt;
  line = line.substr(0, line.find('\0'));
  size_t keep = line.size();  // spaces at the end go, unless escaped
  while (keep > 0 && line[keep - 1] == ' ') {
    size_t slashes = 0;
    while (slashes < keep - 1 && line[keep - 2 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 1) break;
    --keep;
  }
  line.resize(keep);
  const bool reincludes = line.starts_with('!');
  if (reincludes) line.erase(0, 1);
  // Where the rules part from git on purpose: "./" in front ties the
  // pattern to the root, as "/" does.
  if (line.starts_with("./")) {
    while (line.starts_with("./")) line.erase(0, 2);
    line.insert(0, "/");
  }
  const bool foldersOnly = line.ends_with('/');
  if (foldersOnly) line.pop_back();
  if (line.empty() || (foldersOnly && !folder)) return std::nullopt;
  std::string_view text = key;
  if (line.find('/') == std::string::npos) {
    text = key.substr(key.rfind('/') + 1);
  } else if (line[0] == '/') {
    line.erase(0, 1);
  }
  const size_t literal = std::min(line.find_first_of("*?[\\"), line.size());
  if (text.substr(0, literal) != std::string_view(line).substr(0, literal)) return std::nullopt;
  const std::string_view rest = std::string_view(line).substr(literal);
  if (!globMatches(rest, 0, text.substr(std::min(literal, text.size())), 0)) return std::nullopt;
  return !reincludes;
}

std::vector<std::string> linesOf(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string> lines;
  for (size_t at = 0;;) {
    const size_t end = text.find('\n', at);
    std::string line(text.substr(at, end - at));
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) return lines;
    at = end + 1;
  }
}

bool referenceExcludes(const std::vector<std::string>& lines, std::string_view key, bool folder) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (const std::optional<bool> verdict = referenceLine(*line, key, folder)) return *verdict;
  }
  return false;
}

// A key as the walk gives them: elements joined by "/", none empty, "."
// or "..", and no NUL.
bool walkable(std::string_view key) {
  if (key.find('\0') != std::string_view::npos) return false;
  for (size_t at = 0;;) {
    const size_t end = key.find('/', at);
    const std::string_view element = key.substr(at, end - at);
    if (element.empty() || element == "." || element == "..") return false;
    if (end == std::string_view::npos) return true;
    at = end + 1;
  }
}

// The lines that hold a pattern, and the first line (from 1) that is too
// long for one, or 0.
void checkTaken(const std::vector<std::string>& lines, const ExcludeRules& rules, size_t refused) {
  size_t patterns = 0;
  for (size_t i = 0; i < lines.size() && (refused == 0 || i + 1 < refused); ++i) {
    const std::string& line = lines[i];
    const std::string_view read = std::string_view(line).substr(0, line.find('\0'));
    if (line.starts_with('#') || read.find_first_not_of(' ') == std::string_view::npos) continue;
    check(line.size() <= kMaxPatternBytes, "a line past the bound is refused");
    check(patterns < rules.size() && rules.patternText(patterns) == line,
          "each pattern keeps its text as typed, in order");
    ++patterns;
  }
  check(patterns == rules.size(), "every pattern line is taken, and nothing else");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool folder = (data[0] & 1) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = input.rfind('\n');
  const std::string_view patterns = split == std::string_view::npos ? "" : input.substr(0, split);
  const std::string_view key = split == std::string_view::npos ? input : input.substr(split + 1);

  ExcludeRules rules;
  const auto added = rules.addLines(patterns);
  const std::vector<std::string> lines = linesOf(patterns);
  size_t refused = 0;
  if (!added) {
    const std::string& message = added.error().message();
    check(message.starts_with("第 "), "a refused line is named");
    refused = std::stoul(message.substr(std::string_view("第 ").size()));
    check(refused >= 1 && refused <= lines.size() && lines[refused - 1].size() > kMaxPatternBytes,
          "the line named is one past the bound");
  }
  checkTaken(lines, rules, refused);
  if (!walkable(key)) return 0;
  const bool excluded = rules.excludes(key, folder);
  const bool small =
      refused == 0 && patterns.size() <= kMaxReferencePatterns && key.size() <= kMaxReferenceKey &&
      static_cast<size_t>(std::count(patterns.begin(), patterns.end(), '*')) <= kMaxReferenceStars;
  if (small) check(excluded == referenceExcludes(lines, key, folder), "the reference agrees");
  return 0;
}
