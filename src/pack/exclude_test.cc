#include "pack/exclude.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "tests/support/temp_dir.h"

namespace plugseal::pack {
namespace {

using namespace std::string_view_literals;

constexpr bool kFolder = true;
constexpr bool kFile = false;

struct Case {
  std::string_view patterns;  // the contents of a pattern file
  std::string_view key;
  bool folder;
  bool excluded;
};

// What git answers for each case (git check-ignore --no-index, with the
// patterns in a pattern file), which AgreesWithGit asks it again on every
// run. No folder above a key is left out, so that git's answer is the one
// excludes() gives for the key alone.

constexpr Case kLinesThatAddNothing[] = {
    {"", "a", kFile, false},       {"\n\n   \n", "a", kFile, false}, {"# a", "# a", kFile, false},
    {"#a\n", "#a", kFile, false},  {"!", "a", kFile, false},         {"/", "a", kFolder, false},
    {"  #a", "  #a", kFile, true},  // only a "#" in front makes a comment
    {"//", "a", kFolder, false},   {"\r\n", "a", kFile, false},
};

constexpr Case kEscapesAndBlanks[] = {
    {"\\#a", "#a", kFile, true},
    {"\\!a", "!a", kFile, true},
    {"a  ", "a", kFile, true},
    {"a\\ ", "a ", kFile, true},
    {"a\\ ", "a", kFile, false},
    {"a \\ ", "a  ", kFile, true},
    {"a\t", "a", kFile, false},  // tabs at the end stay
    {"a\t", "a\t", kFile, true},
    {"a\r\n", "a", kFile, true},
    {"a\r", "a", kFile, true},  // a CR before the end of the file too
    {"a\rb", "a\rb", kFile, true},
    {"\\*", "*", kFile, true},
    {"\\*", "x", kFile, false},
    {"a\\?", "a?", kFile, true},
    {"a\\?", "ab", kFile, false},
    {"a\\b", "ab", kFile, true},  // an escaped plain character is itself
    {"a\\", "a", kFile, false},   // a lone "\" at the end: never matches
    {"a\\", "a\\", kFile, false},
    {"a\\\\", "a\\", kFile, true},
    {"a  \\", "a  \\", kFile, false},
    {"a\0b"sv, "a", kFile, true},  // the line ends at a NUL byte
    {"a\0b"sv, "ab", kFile, false},
    {"\357\273\277a", "a", kFile, true},  // a byte-order mark in front of the file goes
    {"x\n\357\273\277a", "\357\273\277a", kFile, true},  // elsewhere it stays
    {"x\n\357\273\277a", "a", kFile, false},
};

constexpr Case kNamesAtAnyDepthOrAnchored[] = {
    {"a.map", "a.map", kFile, true},
    {"a.map", "js/a.map", kFile, true},
    {"a.map", "a.map", kFolder, true},
    {"js", "js", kFolder, true},
    {"js", "src/js", kFolder, true},
    {"/a.map", "a.map", kFile, true},
    {"/a.map", "js/a.map", kFile, false},
    {"js/a.map", "js/a.map", kFile, true},
    {"js/a.map", "src/js/a.map", kFile, false},  // a "/" in the middle anchors
    {"src/", "lib/src", kFolder, true},          // a trailing "/" does not
    {"//a", "a", kFile, false},                  // one "/" goes in front, not two
    {"a//b", "a/b", kFile, false},               // nor are two "/" one
    {"a/b/", "a/b", kFolder, true},
    {"x/a/", "y/x/a", kFolder, false},
    {"a\\/b", "a/b", kFile, true},  // an escaped "/" is a "/"
    {"\\/a", "a", kFile, false},
    {"x\\/a", "y/x/a", kFile, false},
};

constexpr Case kTrailingSlashMeansFoldersOnly[] = {
    {"dist/", "dist", kFolder, true},
    {"dist/", "dist", kFile, false},
    {"dist/", "a/dist", kFolder, true},
    {"/dist/", "a/dist", kFolder, false},
    {"a/dist/", "a/dist", kFolder, true},
    {"a/dist//", "a/dist", kFolder, false},  // one "/" goes at the end, not two
    {"dist//", "dist", kFolder, false},
    {"dist/ ", "dist", kFolder, true},
    {"dist\\/", "dist", kFolder, false},
};

constexpr Case kWildcardsWithinOneElement[] = {
    {"*.map", "app.js.map", kFile, true},
    {"*.map", "maps/app.map", kFile, true},
    {"*.map", "app.map.js", kFile, false},
    {"*", ".hidden", kFile, true},
    {"a*", "a", kFile, true},
    {"a*b*c", "aXbYbZc", kFile, true},
    {"a*b*c", "aXbYcZ", kFile, false},
    {"/a*", "ab", kFolder, true},
    {"/a*/c", "ab/c", kFile, true},
    {"/a*c", "ab/c", kFile, false},  // "*" never takes a "/"
    {"/a?c", "a/c", kFile, false},
    {"?", "a", kFile, true},
    {"?", "ab", kFile, false},
    {"a?c", "abc", kFile, true},
    {"a***c", "abbc", kFile, true},  // stars in a row are one
};

constexpr Case kBracketExpressions[] = {
    {"[abc].js", "b.js", kFile, true},
    {"[abc].js", "d.js", kFile, false},
    {"[a-c].js", "c.js", kFile, true},
    {"[a-c].js", "C.js", kFile, false},  // case counts
    {"[!a-c].js", "d.js", kFile, true},
    {"[!a-c].js", "a.js", kFile, false},
    {"[^a-c].js", "d.js", kFile, true},
    {"[^a]", "^", kFile, true},
    {"[!^]", "^", kFile, false},
    {"[]a].js", "].js", kFile, true},
    {"[!]].js", "].js", kFile, false},
    {"[!]a]", "b", kFile, true},
    {"[]-a]", "^", kFile, true},  // a "]" first is plain, even starting a range
    {"[]-a]", "b", kFile, false},
    {"[a-].js", "-.js", kFile, true},
    {"[-a]", "-", kFile, true},
    {"[0-9][0-9]", "42", kFile, true},
    {"[0-9][0-9]", "4x", kFile, false},
    {"[z-a]", "z", kFile, true},  // a reversed range takes its first byte alone
    {"[z-a]", "a", kFile, false},
    {"[z-a]", "m", kFile, false},
    {"[a-c-e]", "-", kFile, true},  // after a range, "-" is plain
    {"[a-c-e]", "d", kFile, false},
    {"[a-c-e]", "e", kFile, true},
    {"[\\a-c]", "b", kFile, true},  // an escaped byte starts a range
    {"[a-\\]]", "a]", kFile, false},
    {"[a-\\]]", "b", kFile, false},  // one set: "a" and the empty range a-]
    {"[\\]]", "]", kFile, true},
    {"[\\\\]", "\\", kFile, true},
    {"a[", "a[", kFile, false},  // a "[" without its "]" matches nothing
    {"a[b", "a[b", kFile, false},
    {"a[b", "ab", kFile, false},
    {"*[", "x[", kFile, false},
    {"[\\]", "]", kFile, false},  // an escaped "]" closes nothing
    {"[!", "x", kFile, false},
    {"[", "[", kFile, false},
    {"/a/[/]b", "a/b", kFile, false},
    {"/x[!a]y", "x/y", kFile, false},  // a set never takes a "/"
    {"x[!a]y", "xby", kFile, true},
};

constexpr Case kPosixClasses[] = {
    {"[[:digit:]]", "5", kFile, true},
    {"[[:digit:]]", "a", kFile, false},
    {"[[:alpha:]]", "Q", kFile, true},
    {"[[:alnum:]_]", "_", kFile, true},
    {"[![:digit:]]", "5", kFile, false},
    {"[![:digit:]]", "x", kFile, true},
    {"[[:upper:][:digit:]]", "Z", kFile, true},
    {"[[:lower:]]", "Z", kFile, false},
    {"[[:xdigit:]]", "f", kFile, true},
    {"[[:xdigit:]]", "g", kFile, false},
    {"[[:punct:]]", "_", kFile, true},
    {"[[:blank:]]", "\t", kFile, true},
    {"a[[:space:]]", "a ", kFile, true},
    {"a[[:space:]]", "a\x0B", kFile, false},  // git's space: no vertical tab
    {"a[[:cntrl:]]", "a\x7F", kFile, true},
    {"a[[:graph:]]", "a ", kFile, false},
    {"a[[:print:]]", "a ", kFile, true},
    {"a[[:alpha:]]", "a\xE9", kFile, false},  // classes are ASCII
    {"a[[:digit:]-z]", "a-", kFile, true},    // after a class, "-" is plain
    {"a[[:digit:]-z]", "ay", kFile, false},
    {"[[:foo:]]", "f", kFile, false},   // an unknown class: the pattern matches nothing
    {"[[:digit:]", "5", kFile, false},  // nor does one without its "]"
    {"[[:Digit:]]", "5", kFile, false},
    {"[[=a=]]", "a", kFile, false},
    {"[[.a.]]", "a", kFile, false},
    {"x[[:a]", "x[", kFile, true},  // no ":]": a plain "["
    {"x[[:a]", "x:", kFile, true},
    {"x[[:a]", "xa", kFile, true},
    {"x[[:]", "x:", kFile, true},
    {"x[[::]]", "x:", kFile, false},       // an empty class name is unknown
    {"[a-[:digit:]]", "5", kFile, false},  // a range ending in "[", then ":digit:" and "]"
    {"*[[:digit:]]*", "v8x", kFile, true},
};

constexpr Case kDoubleStarSpansElements[] = {
    {"**/map", "map", kFile, true},
    {"**/map", "a/b/map", kFile, true},
    {"**/a/map", "a/map", kFile, true},
    {"**/a/map", "x/a/map", kFile, true},
    {"**/a/map", "x/b/map", kFile, false},
    {"dist/**", "dist", kFolder, false},  // what is inside, not the folder
    {"dist/**", "dist/a", kFile, true},
    {"dist/**", "dist/a", kFolder, true},
    {"dist/**", "src/dist/a", kFile, false},
    {"a/**/b", "a/b", kFile, true},
    {"a/**/b", "a/x/b", kFile, true},
    {"a/**/b", "a/x/y/b", kFile, true},
    {"a/**/b", "a/x/y/c", kFile, false},
    {"a/**/b", "x/a/b", kFile, false},
    {"a/**/b/**/c", "a/1/b/2/3/c", kFile, true},
    {"a/**b", "a/xb", kFile, true},  // not a whole element: a plain "*"
    {"a/**b", "a/x/b", kFile, false},
    {"**", "a", kFile, true},
    {"/**", "a", kFolder, true},
    {"**/", "a", kFolder, true},
    {"**/", "a", kFile, false},
    {"a/**/", "a/b", kFolder, true},
    {"a/**/", "a/b", kFile, false},
    {"a/***/b", "a/b", kFile, true},  // three stars are two
    {"a/***/b", "a/x/y/b", kFile, true},
    {"/***", "a", kFile, true},
    {"***", "a", kFolder, true},
    {"a/***b", "a/xb", kFile, true},
    {"a/***b", "a/x/b", kFile, false},
    {"x**/b", "x/b", kFile, true},
    {"x**/b", "xy/z/b", kFile, true},  // right after the literal part, as at the start
    {"x**/b", "q/xy/z/b", kFile, false},
    {"/x**/b", "xy/z/b", kFile, true},
    {"a/x**/b", "a/xy/z/b", kFile, true},
    {"a?b**/c", "axbq/c", kFile, true},
    {"a?b**/c", "axbq/y/c", kFile, false},  // but not after a wildcard
    {"**x/b", "zx/b", kFile, true},
    {"**x/b", "q/zx/b", kFile, false},
    {"a/**\\/b", "a/b", kFile, false},  // before an escaped "/": one folder at least
    {"a/**\\/b", "a/x/b", kFile, true},
    {"a\\/**/b", "a/b", kFile, true},
    {"a\\/**/b", "a/x/b", kFile, true},
    {"a/\\**/b", "a/x/b", kFile, false},  // an escaped "*" is plain, and so is the "*" after it
    {"a/**/**/b", "a/b", kFile, true},
    {"a/**/**/b", "a/x/y/b", kFile, true},
    {"**/b/**/", "x/b/y", kFolder, true},
};

constexpr Case kLastMatchDecides[] = {
    {"*.map\n!keep.map", "keep.map", kFile, false},
    {"*.map\n!keep.map", "js/keep.map", kFile, false},
    {"*.map\n!keep.map", "drop.map", kFile, true},
    {"!keep.map\n*.map", "keep.map", kFile, true},  // order counts
    {"*\n!*.js", "a.js", kFile, false},
    {"*\n!*.js", "a.css", kFile, true},
    {"docs/\n!docs/", "docs", kFolder, false},
    {"docs/\n!docs", "docs", kFolder, false},
    {"docs\n!docs/", "docs", kFile, true},              // "!docs/" re-includes folders only
    {"*.map\n!/keep.map", "js/keep.map", kFile, true},  // "!" anchored too
    {"a\n!a\na", "a", kFile, true},
    {"\\!a\n!\\!a", "!a", kFile, false},
    {"!a\n", "a", kFile, false},
};

constexpr std::span<const Case> kTables[] = {
    kLinesThatAddNothing,
    kEscapesAndBlanks,
    kNamesAtAnyDepthOrAnchored,
    kTrailingSlashMeansFoldersOnly,
    kWildcardsWithinOneElement,
    kBracketExpressions,
    kPosixClasses,
    kDoubleStarSpansElements,
    kLastMatchDecides,
};

// Where the rules differ from git on purpose: "./" in front ties a pattern
// to the root, as "/" does (git would match nothing with it).
constexpr Case kDotSlashTiedToTheRoot[] = {
    {"./a", "a", kFile, true},
    {"./a", "b/a", kFile, false},
    {"./node_modules/", "node_modules", kFolder, true},
    {"./node_modules/", "lib/node_modules", kFolder, false},
    {"./node_modules/", "node_modules", kFile, false},
    {"././lib/*.js", "lib/a.js", kFile, true},
    {"*.js\n!./keep.js", "keep.js", kFile, false},
    {"*.js\n!./keep.js", "lib/keep.js", kFile, true},
    {".a", ".a", kFile, true},     // a name that merely begins with "."
    {"\\./a", "a", kFile, false},  // an escaped "." makes no "./"
};

ExcludeRules rulesOf(std::string_view patterns) {
  ExcludeRules rules;
  const Result<void> added = rules.addLines(patterns);
  EXPECT_TRUE(added.has_value()) << added.error().message();
  return rules;
}

std::string described(const Case& c) {
  return "patterns:\n" + std::string(c.patterns) + "\nkey: " + std::string(c.key) +
         (c.folder ? " (folder)" : "");
}

void expectCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(rulesOf(c.patterns).excludes(c.key, c.folder), c.excluded) << described(c);
  }
}

TEST(ExcludeRules, LinesThatAddNothing) {
  expectCases(kLinesThatAddNothing);
  EXPECT_TRUE(ExcludeRules().empty());
  EXPECT_TRUE(rulesOf("# only\n\n  \n\r\n").empty());
  EXPECT_EQ(rulesOf("!\n/\n").size(), 2u);  // patterns that match nothing, as in git
}

TEST(ExcludeRules, EscapesAndBlanks) { expectCases(kEscapesAndBlanks); }

TEST(ExcludeRules, NamesAtAnyDepthOrAnchored) { expectCases(kNamesAtAnyDepthOrAnchored); }

TEST(ExcludeRules, TrailingSlashMeansFoldersOnly) { expectCases(kTrailingSlashMeansFoldersOnly); }

TEST(ExcludeRules, WildcardsWithinOneElement) { expectCases(kWildcardsWithinOneElement); }

TEST(ExcludeRules, BracketExpressions) { expectCases(kBracketExpressions); }

TEST(ExcludeRules, PosixClasses) { expectCases(kPosixClasses); }

TEST(ExcludeRules, DoubleStarSpansElements) { expectCases(kDoubleStarSpansElements); }

TEST(ExcludeRules, LastMatchDecidesAndNegationReincludes) { expectCases(kLastMatchDecides); }

TEST(ExcludeRules, DotSlashTiesAPatternToTheRoot) { expectCases(kDotSlashTiedToTheRoot); }

TEST(ExcludeRules, KeepsEachPatternAsTyped) {
  const ExcludeRules rules = rulesOf("\357\273\277# maps\n*.map  \r\n\n!keep.map\n  \n\\#x");
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules.patternText(0), "*.map  ");
  EXPECT_EQ(rules.patternText(1), "!keep.map");
  EXPECT_EQ(rules.patternText(2), "\\#x");
}

// Copies share their patterns until one of them is added to.
TEST(ExcludeRules, CopiesStandApart) {
  ExcludeRules original = rulesOf("*.map");
  ExcludeRules copy = original;
  ASSERT_TRUE(copy.add("!keep.map").has_value());
  ASSERT_TRUE(original.add("*.js").has_value());
  EXPECT_TRUE(original.excludes("keep.map", kFile));
  EXPECT_TRUE(original.excludes("a.js", kFile));
  EXPECT_FALSE(copy.excludes("keep.map", kFile));
  EXPECT_FALSE(copy.excludes("a.js", kFile));
  EXPECT_EQ(original.size(), 2u);
  EXPECT_EQ(copy.patternText(1), "!keep.map");
}

// Long and hostile patterns still give the right answers: a pattern with
// an unclosed "[" matches nothing, and many stars take what they must.
TEST(ExcludeRules, LongPatterns) {
  const std::string name(250, 'a');
  ExcludeRules rules;
  ASSERT_TRUE(rules.add("*" + std::string(kMaxPatternBytes - 2, '[') + "b").has_value());
  EXPECT_FALSE(rules.excludes(name, kFile));
  EXPECT_FALSE(rules.excludes(name + "[b", kFile));

  std::string stars;
  while (stars.size() + 2 < kMaxPatternBytes) stars += "*a";
  ExcludeRules starry;
  ASSERT_TRUE(starry.add(stars).has_value());
  EXPECT_FALSE(starry.excludes(name, kFile));  // more "a" in the pattern than in the name
  EXPECT_TRUE(starry.excludes(std::string(kMaxPatternBytes, 'a'), kFile));
  ASSERT_TRUE(starry.add(stars.substr(0, 400) + "b").has_value());
  EXPECT_TRUE(starry.excludes(name + "b", kFile));
}

TEST(ExcludeRules, PatternLengthIsBounded) {
  const std::string longest = "/" + std::string(kMaxPatternBytes - 1, 'x');
  ExcludeRules rules;
  ASSERT_TRUE(rules.add(longest).has_value());
  EXPECT_TRUE(rules.excludes(longest.substr(1), kFile));
  const Result<void> tooLong = rules.add(longest + "y");
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().message(), "模式长 4097 字节，超过上限 4096 字节");
  EXPECT_EQ(rules.size(), 1u);

  // In a file the line is named, and a long comment is no pattern.
  ExcludeRules fromFile;
  const Result<void> lines =
      fromFile.addLines("# " + std::string(5000, '-') + "\n*.map\n" + longest + "yy\n*.js\n");
  ASSERT_FALSE(lines.has_value());
  EXPECT_EQ(lines.error().message(), "第 3 行: 模式长 4098 字节，超过上限 4096 字节");
  EXPECT_EQ(patternLengthProblem(longest), std::nullopt);
  EXPECT_EQ(patternLengthProblem(longest + "y"), "模式长 4097 字节，超过上限 4096 字节");
}

// A name of its own, for test runs side by side in one temporary folder.
std::string temporaryFile() {
  return (std::filesystem::path(testing::TempDir()) /
          ("plugseal-exclude-rules-" + std::to_string(std::random_device()())))
      .string();
}

TEST(LoadExcludeRules, FilesFirstThenPatterns) {
  const std::string rulesFile = temporaryFile();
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
  const Result<ExcludeRules> failed = loadExcludeRules(files, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("读排除规则文件: open " + rulesFile + ": "))
      << failed.error().message();
}

// Each pattern knows its file and line, and a walk's paths mark the
// patterns that match them, whichever pattern decides.
TEST(LoadExcludeRules, PatternsKnowWhereTheyCameFromAndWhatTheyMatched) {
  const std::string rulesFile = temporaryFile();
  std::ofstream(rulesFile, std::ios::binary) << "# maps\r\n*.map\r\n\r\n/build/\n";
  const std::vector<std::string> files = {rulesFile};
  const std::vector<std::string> patterns = {"!keep.map", "./docs/"};
  const Result<ExcludeRules> rules = loadExcludeRules(files, patterns);
  ASSERT_TRUE(rules.has_value()) << rules.error().message();
  ASSERT_EQ(rules->size(), 4u);
  const struct {
    std::string_view file;
    size_t line;
  } sources[] = {{rulesFile, 2}, {rulesFile, 4}, {"", 0}, {"", 0}};
  for (size_t i = 0; i < rules->size(); ++i) {
    EXPECT_EQ(rules->patternSource(i).file, sources[i].file) << i;
    EXPECT_EQ(rules->patternSource(i).line, sources[i].line) << i;
  }

  PatternUse use(rules->size());
  rules->noteMatches("a.map", kFile, use);         // "*.map" alone
  rules->noteMatches("lib/keep.map", kFile, use);  // "*.map" and "!keep.map"
  rules->noteMatches("lib/build", kFolder, use);   // not "/build/"
  rules->noteMatches("docs", kFile, use);          // "./docs/" takes folders only
  EXPECT_EQ(use.matched, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(use.unmatched, 2u);
  rules->noteMatches("docs", kFolder, use);
  EXPECT_EQ(use.matched, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(use.unmatched, 1u);
}

TEST(LoadExcludeRules, NamesTheFileAndLineOfALongPattern) {
  const std::string rulesFile = temporaryFile();
  std::ofstream(rulesFile, std::ios::binary) << "*.map\r\n\r\n*" << std::string(6000, '[') << "b\n";
  const std::vector<std::string> files = {rulesFile};
  const Result<ExcludeRules> fromFile = loadExcludeRules(files, {});
  std::filesystem::remove(rulesFile);
  ASSERT_FALSE(fromFile.has_value());
  EXPECT_EQ(fromFile.error().message(),
            "读排除规则文件: " + rulesFile + ": 第 3 行: 模式长 6002 字节，超过上限 4096 字节");

  const std::vector<std::string> patterns = {"*.map", std::string(5000, '*')};
  const Result<ExcludeRules> given = loadExcludeRules({}, patterns);
  ASSERT_FALSE(given.has_value());
  EXPECT_EQ(given.error().message(), "-exclude 的模式长 5000 字节，超过上限 4096 字节");
}

#ifndef _WIN32

constexpr const char* kGit = "/usr/bin/git";

std::string quoted(const std::string& path) {
  EXPECT_EQ(path.find('\''), std::string::npos) << path;
  return "'" + path + "'";
}

// git check-ignore in a scratch repository of its own, with no
// configuration. Each case is a folder of the work tree with the case's
// patterns as its .gitignore, which git reads as it reads any pattern file,
// relative to that folder: one run of git answers for every case.
class GitCheckIgnore {
 public:
  GitCheckIgnore() { EXPECT_EQ(git("init -q " + quoted(tree())), 0); }

  // A new folder with `patterns` as its .gitignore; its name.
  std::string caseFolder(std::string_view patterns) {
    const std::string folder = "case" + std::to_string(++cases_);
    std::filesystem::create_directory(tree() + "/" + folder);
    testing_support::writeText(tree() + "/" + folder + "/.gitignore", std::string(patterns));
    return folder;
  }

  // Makes `path` (relative to the work tree) a file, or a folder.
  void make(const std::string& path, bool folder) {
    if (folder) {
      std::filesystem::create_directories(tree() + "/" + path);
    } else {
      testing_support::writeText(tree() + "/" + path, "");
    }
  }

  // Which of `paths` (relative to the work tree) git ignores.
  std::set<std::string> ignored(const std::vector<std::string>& paths) {
    std::string input;
    for (const std::string& path : paths) input += path + '\0';
    testing_support::writeText(scratch_ / "input", input);
    std::string output;
    const int status = git("-C " + quoted(tree()) + " check-ignore --no-index -z --stdin <" +
                               quoted(scratch_ / "input"),
                           &output);
    EXPECT_TRUE(status == 0 || status == 1)
        << "git check-ignore: " << testing_support::readText(scratch_ / "errors");
    std::set<std::string> ignored;
    for (size_t at = 0, end; (end = output.find('\0', at)) != std::string::npos; at = end + 1) {
      ignored.insert(output.substr(at, end - at));
    }
    return ignored;
  }

 private:
  std::string tree() const { return scratch_ / "tree"; }

  // Runs git with `args` through the shell; its exit status.
  int git(const std::string& args, std::string* output = nullptr) {
    const std::string command = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null " +
                                std::string(kGit) + " " + args + " 2>" +
                                quoted(scratch_ / "errors");
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      if (output != nullptr) output->append(buffer, n);
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testing_support::TempDir scratch_;
  int cases_ = 0;
};

// The folders above the key, from the top, then the key.
std::vector<std::string> keyAndFoldersAbove(std::string_view key) {
  std::vector<std::string> paths;
  for (size_t slash = key.find('/'); slash != std::string_view::npos;
       slash = key.find('/', slash + 1)) {
    paths.emplace_back(key.substr(0, slash));
  }
  paths.emplace_back(key);
  return paths;
}

TEST(ExcludeRules, AgreesWithGit) {
  if (!std::filesystem::exists(kGit)) GTEST_SKIP() << "no " << kGit;
  GitCheckIgnore git;
  std::vector<const Case*> cases;
  std::vector<std::vector<std::string>> pathsOfCase;
  std::vector<std::string> paths;
  for (const std::span<const Case> table : kTables) {
    for (const Case& c : table) {
      const std::string folder = git.caseFolder(c.patterns);
      git.make(folder + "/" + std::string(c.key), c.folder);
      cases.push_back(&c);
      pathsOfCase.emplace_back();
      for (const std::string& path : keyAndFoldersAbove(c.key)) {
        pathsOfCase.back().push_back(folder + "/" + path);
        paths.push_back(pathsOfCase.back().back());
      }
    }
  }
  const std::set<std::string> ignored = git.ignored(paths);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::vector<std::string>& own = pathsOfCase[i];
    for (size_t above = 0; above + 1 < own.size(); ++above) {
      EXPECT_FALSE(ignored.contains(own[above])) << "git leaves out the folder " << own[above]
                                                 << " above the key; " << described(*cases[i]);
    }
    EXPECT_EQ(ignored.contains(own.back()), cases[i]->excluded)
        << "git disagrees; " << described(*cases[i]);
  }
}

TEST(ExcludeRules, PosixClassesAgreeWithGitOnEveryByte) {
  if (!std::filesystem::exists(kGit)) GTEST_SKIP() << "no " << kGit;
  constexpr std::string_view kClasses[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                           "lower", "print", "punct", "space", "upper", "xdigit"};
  GitCheckIgnore git;
  std::vector<std::string> folders;
  std::vector<std::string> paths;
  for (const std::string_view name : kClasses) {
    folders.push_back(git.caseFolder("x[[:" + std::string(name) + ":]]"));
    for (int byte = 1; byte < 256; ++byte) {
      if (byte == '/') continue;
      paths.push_back(folders.back() + "/x" + std::string(1, static_cast<char>(byte)));
      git.make(paths.back(), kFile);
    }
  }
  const std::set<std::string> ignored = git.ignored(paths);
  for (size_t i = 0; i < std::size(kClasses); ++i) {
    const std::string pattern = "x[[:" + std::string(kClasses[i]) + ":]]";
    const ExcludeRules rules = rulesOf(pattern);
    size_t matched = 0;
    for (int byte = 1; byte < 256; ++byte) {
      if (byte == '/') continue;
      const std::string name = "x" + std::string(1, static_cast<char>(byte));
      const bool byGit = ignored.contains(folders[i] + "/" + name);
      matched += byGit;
      EXPECT_EQ(rules.excludes(name, kFile), byGit) << pattern << " and byte " << byte;
    }
    EXPECT_GT(matched, 0u) << pattern;
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace plugseal::pack
