#ifndef PACK_EXCLUDE_H_
#define PACK_EXCLUDE_H_

// What the user leaves out of a package: patterns written as in a
// .gitignore file, matched against paths relative to the plug-in's root
// as git matches them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crxcore/result.h"
#include "pack/exclude_pattern.h"

namespace plugseal::pack {

// Where a pattern was typed: a line of a pattern file, or the command line
// when `file` is empty.
struct PatternSource {
  std::string_view file;
  size_t line = 0;
};

// Which of a set of rules' patterns matched something, noted as a walk
// meets files and folders (ExcludeRules::noteMatches).
struct PatternUse {
  explicit PatternUse(size_t patterns) : matched(patterns, false), unmatched(patterns) {}

  std::vector<bool> matched;  // by the pattern's index
  size_t unmatched;           // how many are false in `matched`
};

class ExcludeRules {
 public:
  // Adds the pattern on one line of a pattern list, as git reads a
  // .gitignore line: a line of spaces alone or one that begins with "#"
  // adds nothing; the line ends at a NUL byte; spaces at the end go unless
  // escaped; "\" makes the next character plain; a leading "!" re-includes
  // what earlier patterns left out; one "/" at the end matches folders
  // only; a "/" at the start or in the middle anchors the pattern at the
  // root, else it matches a name at any depth; "*", "?" and "[...]"
  // ("[a-z]", "[!...]", "[^...]", "[[:digit:]]" and the other POSIX
  // classes) stay within one path element, while "**" as a whole element
  // spans any number of them ("**/a", "a/**", "a/**/b"). A pattern with a
  // "[" without its "]" or an unknown class, or ending in a lone "\",
  // matches nothing. One departure from git: a pattern that begins with
  // "./" (after the "!") is tied to the root, as "/" would tie it, since
  // that is what anyone typing it means ("./node_modules/" is
  // "/node_modules/"); git would match nothing with it. Failure for a line
  // longer than kMaxPatternBytes, which adds nothing: "模式长 N 字节，超过上限
  // 4096 字节".
  Result<void> add(std::string_view line);

  // Adds each line of `text`, the contents of the pattern file `file`
  // (named in patternSource): lines end with LF or CR LF, and a UTF-8
  // byte-order mark in front is skipped. Failure: "第 L 行: " and add's
  // failure; the lines before it stay added.
  Result<void> addLines(std::string_view text, std::string_view file = {});

  // True when no pattern was added.
  bool empty() const { return size() == 0; }

  // The number of patterns added, in their order.
  size_t size() const { return patterns_ ? patterns_->starts.size() : 0; }

  // The line of the pattern at `index` (below size()) as it was typed,
  // without its line end.
  std::string_view patternText(size_t index) const;

  // Where the pattern at `index` came from: the file and line addLines read
  // it from, or an empty file for one added by add.
  PatternSource patternSource(size_t index) const;

  // True when the file, or the folder when `folder`, at `key` (relative to
  // the root, elements joined by "/", never "." or "") is left out, given
  // that no folder above it is: the last pattern that matches it decides.
  // A walk that does not enter a folder left out thus keeps everything in
  // it out, "!" patterns or not, as git does.
  bool excludes(std::string_view key, bool folder) const;

  // Marks in `use` every pattern not marked yet that matches the file, or
  // the folder when `folder`, at `key`, whether or not it decides.
  void noteMatches(std::string_view key, bool folder, PatternUse& use) const;

 private:
  // Every pattern one after another in one buffer: the length of its line
  // as typed (a varint), the line, then its program. A few times the size
  // of the pattern file, and shared by copies of the rules.
  struct Patterns {
    std::string bytes;           // the patterns
    std::vector<size_t> starts;  // where each pattern begins in `bytes`
    // For each pattern, 1 + its file's index in `files` (0: none), and its
    // line there.
    std::vector<std::pair<uint32_t, uint32_t>> origins;
    std::vector<std::string> files;  // the pattern files read, in order
  };

  Result<void> add(std::string_view line, std::pair<uint32_t, uint32_t> origin);

  // The pattern at `index`: its line as typed and its program.
  std::pair<std::string_view, std::string_view> patternAt(size_t index) const;

  // The patterns, for adding to: a copy of their own when they are shared.
  Patterns& patternsToAddTo();

  std::shared_ptr<Patterns> patterns_;
};

// Why `line` cannot be a pattern: "模式长 N 字节，超过上限 4096 字节"; nullopt
// when it can.
std::optional<std::string> patternLengthProblem(std::string_view line);

// The rules of the -exclude-from files (one pattern a line), in their
// order, then the -exclude patterns, so that the command line has the last
// word. Failure: "读排除规则文件: open|read PATH: reason", "读排除规则文件:
// PATH: 第 L 行: 模式长 …" or "-exclude 的模式长 …".
Result<ExcludeRules> loadExcludeRules(std::span<const std::string> patternFiles,
                                      std::span<const std::string> patterns);

}  // namespace plugseal::pack

#endif  // PACK_EXCLUDE_H_
