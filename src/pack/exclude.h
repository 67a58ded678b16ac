#ifndef PACK_EXCLUDE_H_
#define PACK_EXCLUDE_H_

// What the user leaves out of a package: patterns written as in a
// .gitignore file, matched against paths relative to the plug-in's root.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crxcore/result.h"

namespace plugseal::pack {

class ExcludeRules {
 public:
  // Adds the pattern on one line of a pattern list, as git reads a
  // .gitignore line: a blank line or one beginning with "#" adds nothing;
  // blanks at the end go unless escaped; "\" makes the next character
  // plain; a leading "!" re-includes what earlier patterns left out; a
  // trailing "/" matches folders only; a "/" at the start or in the middle
  // anchors the pattern at the root, else it matches a name at any depth;
  // "*", "?" and "[...]" ("[a-z]", "[!...]", "[^...]") stay within one
  // path element, while "**" as a whole element spans any number of them
  // ("**/a", "a/**", "a/**/b"). A "[" without its "]" is a plain "[", and a
  // pattern ending in a lone "\" matches nothing.
  void add(std::string_view line);

  // Adds each line of `text`; lines end with LF or CR LF.
  void addLines(std::string_view text);

  bool empty() const { return patterns_.empty(); }

  // True when the file, or the folder when `folder`, at `key` (relative to
  // the root, elements joined by "/", never "." or "") is left out, given
  // that no folder above it is: the last pattern that matches it decides.
  // A walk that does not enter a folder left out thus keeps everything in
  // it out, "!" patterns or not, as git does.
  bool excludes(std::string_view key, bool folder) const;

 private:
  // One element of a pattern: "**" standing alone, or a glob for one name.
  struct Element {
    bool anyDepth = false;
    std::string glob;
  };
  struct Pattern {
    std::vector<Element> elements;
    bool reincludes = false;
    bool foldersOnly = false;
  };

  // True when the path, split into its elements, matches `pattern`.
  static bool matches(const Pattern& pattern, std::span<const std::string_view> path);

  std::vector<Pattern> patterns_;
};

// The rules of the -exclude-from files (one pattern a line), in their
// order, then the -exclude patterns, so that the command line has the last
// word. Failure: "读排除规则文件: open|read PATH: reason".
Result<ExcludeRules> loadExcludeRules(std::span<const std::string> patternFiles,
                                      std::span<const std::string> patterns);

}  // namespace plugseal::pack

#endif  // PACK_EXCLUDE_H_
