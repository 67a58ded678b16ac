#include "pack/exclude.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace plugseal::pack {
namespace {

constexpr bool kFolder = true;
constexpr bool kFile = false;

struct Case {
  std::string_view patterns;  // the lines of a pattern file
  std::string_view key;
  bool folder;
  bool excluded;
};

void expectCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    ExcludeRules rules;
    rules.addLines(c.patterns);
    EXPECT_EQ(rules.excludes(c.key, c.folder), c.excluded)
        << "patterns:\n"
        << c.patterns << "\nkey: " << c.key << (c.folder ? " (folder)" : "");
  }
}

TEST(ExcludeRules, LinesThatAddNothing) {
  const Case cases[] = {
      {"", "a", kFile, false},       {"\n\n   \n", "a", kFile, false}, {"# a", "# a", kFile, false},
      {"#a\n", "#a", kFile, false},  {"!", "a", kFile, false},         {"/", "a", kFolder, false},
      {"  #a", "  #a", kFile, true},  // only a "#" in front makes a comment
  };
  expectCases(cases);
  EXPECT_TRUE(ExcludeRules().empty());
  ExcludeRules comments;
  comments.addLines("# only\n\n  \n");
  EXPECT_TRUE(comments.empty());
}

TEST(ExcludeRules, EscapesAndBlanks) {
  const Case cases[] = {
      {"\\#a", "#a", kFile, true},  {"\\!a", "!a", kFile, true},
      {"a  ", "a", kFile, true},                                  // blanks at the end go
      {"a\\ ", "a ", kFile, true},                                // unless escaped
      {"a\\ ", "a", kFile, false},  {"a\r\n", "a", kFile, true},  // CR LF line ends
      {"\\*", "*", kFile, true},    {"\\*", "x", kFile, false},
      {"a\\?", "a?", kFile, true},  {"a\\?", "ab", kFile, false},
      {"a\\", "a", kFile, false},  // a lone "\" at the end: never matches
      {"a\\", "a\\", kFile, false}, {"[\\]]", "]", kFile, true},
  };
  expectCases(cases);
}

TEST(ExcludeRules, NamesAtAnyDepthOrAnchored) {
  const Case cases[] = {
      {"a.map", "a.map", kFile, true},
      {"a.map", "js/a.map", kFile, true},
      {"a.map", "js/a.map/x", kFile, false},  // the folder is matched, not what is in it
      {"js", "js", kFolder, true},
      {"js", "src/js", kFolder, true},
      {"/a.map", "a.map", kFile, true},
      {"/a.map", "js/a.map", kFile, false},
      {"js/a.map", "js/a.map", kFile, true},
      {"js/a.map", "src/js/a.map", kFile, false},  // a "/" in the middle anchors
      {"src/", "lib/src", kFolder, true},          // a trailing "/" does not
      {"./a", "a", kFile, false},                  // no "." element in a path
  };
  expectCases(cases);
}

TEST(ExcludeRules, TrailingSlashMeansFoldersOnly) {
  const Case cases[] = {
      {"dist/", "dist", kFolder, true},      {"dist/", "dist", kFile, false},
      {"dist/", "a/dist", kFolder, true},    {"/dist/", "a/dist", kFolder, false},
      {"a/dist//", "a/dist", kFolder, true},
  };
  expectCases(cases);
}

TEST(ExcludeRules, WildcardsWithinOneElement) {
  const Case cases[] = {
      {"*.map", "app.js.map", kFile, true},
      {"*.map", "maps/app.map", kFile, true},
      {"*.map", "app.map.js", kFile, false},
      {"*", ".hidden", kFile, true},
      {"a*", "a", kFile, true},
      {"a*b*c", "aXbYbZc", kFile, true},
      {"a*b*c", "aXbYcZ", kFile, false},
      {"/a*", "ab/c", kFile, false},
      {"/a*/c", "ab/c", kFile, true},
      {"/a*c", "ab/c", kFile, false},  // "*" never takes a "/"
      {"/a?c", "a/c", kFile, false},
      {"?", "a", kFile, true},
      {"?", "ab", kFile, false},
      {"a?c", "abc", kFile, true},
      {"a***c", "abbc", kFile, true},  // stars in a row are one
      {"[abc].js", "b.js", kFile, true},
      {"[abc].js", "d.js", kFile, false},
      {"[a-c].js", "c.js", kFile, true},
      {"[a-c].js", "C.js", kFile, false},  // case counts
      {"[!a-c].js", "d.js", kFile, true},
      {"[!a-c].js", "a.js", kFile, false},
      {"[^a-c].js", "d.js", kFile, true},
      {"[]a].js", "].js", kFile, true},
      {"[!]].js", "].js", kFile, false},
      {"[a-].js", "-.js", kFile, true},
      {"[0-9][0-9]", "42", kFile, true},
      {"[0-9][0-9]", "4x", kFile, false},
      {"a[", "a[", kFile, true},  // no "]": a plain "["
      {"a[b", "ab", kFile, false},
      {"/a/[/]b", "a/b", kFile, false},
  };
  expectCases(cases);
}

TEST(ExcludeRules, DoubleStarSpansElements) {
  const Case cases[] = {
      {"**/map", "map", kFile, true},
      {"**/map", "a/b/map", kFile, true},
      {"**/a/map", "a/map", kFile, true},
      {"**/a/map", "x/a/map", kFile, true},
      {"**/a/map", "x/b/map", kFile, false},
      {"dist/**", "dist", kFolder, false},  // what is inside, not the folder
      {"dist/**", "dist/a", kFile, true},
      {"dist/**", "dist/a/b", kFile, true},
      {"dist/**", "src/dist/a", kFile, false},
      {"a/**/b", "a/b", kFile, true},
      {"a/**/b", "a/x/b", kFile, true},
      {"a/**/b", "a/x/y/b", kFile, true},
      {"a/**/b", "a/x/y/c", kFile, false},
      {"a/**/b", "x/a/b", kFile, false},
      {"a/**/b/**/c", "a/1/b/2/3/c", kFile, true},
      {"a/**b", "a/xb", kFile, true},  // not a whole element: a plain "*"
      {"a/**b", "a/x/b", kFile, false},
      {"**", "a/b", kFile, true},
      {"/**", "a", kFolder, true},
  };
  expectCases(cases);
}

TEST(ExcludeRules, LastMatchDecidesAndNegationReincludes) {
  const Case cases[] = {
      {"*.map\n!keep.map", "keep.map", kFile, false},
      {"*.map\n!keep.map", "js/keep.map", kFile, false},
      {"*.map\n!keep.map", "drop.map", kFile, true},
      {"!keep.map\n*.map", "keep.map", kFile, true},  // order counts
      {"*\n!*.js", "a.js", kFile, false},
      {"*\n!*.js", "a.css", kFile, true},
      {"docs/\n!docs/", "docs", kFolder, false},
      {"docs/\n!docs", "docs", kFolder, false},
      {"docs\n!docs/", "docs", kFile, true},  // "!docs/" re-includes folders only
  };
  expectCases(cases);
}

TEST(LoadExcludeRules, FilesFirstThenPatterns) {
  // A name of its own, for test runs side by side in one temporary folder.
  const std::string rulesFile =
      (std::filesystem::path(testing::TempDir()) /
       ("plugseal-exclude-rules-" + std::to_string(std::random_device()())))
          .string();
  std::ofstream(rulesFile, std::ios::binary) << "*.map\n# maps are big\n";
  const std::vector<std::string> files = {rulesFile};
  const std::vector<std::string> patterns = {"!keep.map", "notes/"};
  const Result<ExcludeRules> rules = loadExcludeRules(files, patterns);
  ASSERT_TRUE(rules.has_value()) << rules.error().message();
  EXPECT_TRUE(rules->excludes("a.map", kFile));
  EXPECT_FALSE(rules->excludes("keep.map", kFile));
  EXPECT_TRUE(rules->excludes("notes", kFolder));
  EXPECT_FALSE(rules->excludes("a.js", kFile));

  std::filesystem::remove(rulesFile);
  const std::vector<std::string> missing = {rulesFile};
  const Result<ExcludeRules> failed = loadExcludeRules(missing, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("读排除规则文件: open " + rulesFile + ": "))
      << failed.error().message();
}

}  // namespace
}  // namespace plugseal::pack
