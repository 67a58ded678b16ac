#ifndef PACK_EXCLUDE_PATTERN_H_
#define PACK_EXCLUDE_PATTERN_H_

// One line of a .gitignore file, compiled once into a short program and
// matched against paths in time proportional to the pattern's length times
// the path's, with the meaning git gives it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plugseal::pack {

// The longest pattern line taken, in bytes as typed: far beyond any real
// pattern, and small enough that matching one stays cheap.
inline constexpr size_t kMaxPatternBytes = 4096;

// Appends to `code` the program of the pattern on `line` (without its line
// end), read as git reads a .gitignore line: up to a NUL byte, spaces at
// the end trimmed unless escaped, "!" in front and one "/" at the end
// taken off as flags. A pattern that can match nothing (empty, a "\" at the
// end, a "[" without its "]", an unknown "[:class:]") gets a program that
// says so.
void compilePattern(std::string_view line, std::string& code);

// A path that patterns are matched against.
struct MatchedPath {
  explicit MatchedPath(std::string_view key, bool folder)
      : key(key), baseName(key.substr(key.rfind('/') + 1)), folder(folder) {}  // npos + 1 is 0

  std::string_view key;       // relative to the root, elements joined by "/"
  std::string_view baseName;  // its last element, for the patterns without a "/"
  bool folder;                // whether it is a folder
};

// Positions in a path, kept from one pattern to the next, so that matching
// a path against many patterns allocates only for the first.
struct MatchScratch {
  std::vector<size_t> current;  // where the rest of the program may start
  std::vector<size_t> next;     // the same after one more step
};

// A view of one program that compilePattern wrote.
class PatternProgram {
 public:
  explicit PatternProgram(std::string_view code) : code_(code) {}

  // True for a "!" pattern: what it matches is brought back.
  bool reincludes() const;
  // True when the pattern matches `path`.
  bool matches(const MatchedPath& path, MatchScratch& scratch) const;

 private:
  std::string_view code_;
};

}  // namespace plugseal::pack

#endif  // PACK_EXCLUDE_PATTERN_H_
