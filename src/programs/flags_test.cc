/*
 * Checks how FlagSet turns argument lists into option values, errors and usage text. The
 * table-driven tests build a fresh FlagSet for each row, define its options, parse the row and
 * compare. Options are defined before parsing, and the references that define returns are read
 * after it, when they show the parsed values. The last two tests build the set from a
 * FlagDefinition table and read the values by name.
 */
#include "programs/flags.h"

#include <gtest/gtest.h>

#include <vector>

namespace plugseal::programs {
namespace {

using Outcome = FlagParse::Outcome;

// Holds copies of the two values, because the FlagSet they are read from ends with the call to
// parse.
struct Parsed {
  FlagParse result;
  std::string out;
  std::string dir;
};

Parsed parse(std::vector<std::string_view> args) {
  FlagSet flags("test");
  const std::string& out = flags.define("out", "output");
  const std::string& dir = flags.define("dir", "directory");
  FlagParse result = flags.parse(args);
  return {result, out, dir};
}

TEST(FlagSet, ParsesValues) {
  struct Case {
    std::vector<std::string_view> args;
    std::string out;
    std::string dir;
  };
  // Each row ends in kOk, even where parsing stops early: "stray", "-" and "--" leave what follows
  // them unread, so the -dir d behind "stray" leaves dir empty. The first "=" alone splits name
  // from value, so --out=a=b gives "a=b".
  const Case cases[] = {
      {{"-out", "a"}, "a", ""},
      {{"--out", "a"}, "a", ""},
      {{"-out=a"}, "a", ""},
      {{"--out=a=b"}, "a=b", ""},
      {{"-out="}, "", ""},
      {{"-out", "-h"}, "-h", ""},  // a value may begin with "-"
      {{"-out", "--"}, "--", ""},
      {{"-out", "a", "-out", "b"}, "b", ""},           // the later value wins
      {{"-out", "a", "stray", "-dir", "d"}, "a", ""},  // parsing stops at a non-option
      {{"stray", "-out", "a"}, "", ""},
      {{"--", "-out", "a"}, "", ""},
      {{"-", "-out", "a"}, "", ""},
      {{"-dir", "d", "-out", "o"}, "o", "d"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.result.outcome, Outcome::kOk) << testing::PrintToString(c.args);
    EXPECT_EQ(p.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(p.dir, c.dir) << testing::PrintToString(c.args);
  }
}

TEST(FlagSet, ReportsErrorsAndHelp) {
  struct Case {
    std::vector<std::string_view> args;
    Outcome outcome;
    std::string error;
  };
  // An undefined name is reported with one dash however it was typed, so --x=1 gives -x, while bad
  // syntax repeats the argument unchanged. -h and -help ask for help although this set does not
  // define them, a value on them is ignored, and parsing ends there: the -x after -h raises no
  // error.
  const Case cases[] = {
      {{"-x"}, Outcome::kError, "flag provided but not defined: -x"},
      {{"--x=1"}, Outcome::kError, "flag provided but not defined: -x"},
      {{"-out"}, Outcome::kError, "flag needs an argument: -out"},
      {{"---out", "a"}, Outcome::kError, "bad flag syntax: ---out"},
      {{"-=a"}, Outcome::kError, "bad flag syntax: -=a"},
      {{"--=a"}, Outcome::kError, "bad flag syntax: --=a"},
      {{"-out", "a", "-y"}, Outcome::kError, "flag provided but not defined: -y"},
      {{"-h"}, Outcome::kHelp, ""},
      {{"-help"}, Outcome::kHelp, ""},
      {{"--h"}, Outcome::kHelp, ""},
      {{"--help=yes"}, Outcome::kHelp, ""},
      {{"-out", "a", "-h", "-x"}, Outcome::kHelp, ""},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.result.outcome, c.outcome) << testing::PrintToString(c.args);
    EXPECT_EQ(p.result.error, c.error) << testing::PrintToString(c.args);
  }
}

TEST(FlagSet, BooleanAndListOptions) {
  struct Case {
    std::vector<std::string_view> args;
    FlagParse::Outcome outcome;
    std::string error;
    bool archive;
    std::vector<std::string> hashes;
    // Index of the first argument that parsing did not consume. Separate values count, and so does
    // "--": the five arguments of the long -hash row give 5, and "--", "-archive" gives 1.
    size_t rest;
  };
  using enum FlagParse::Outcome;
  const Case cases[] = {
      {{"-archive", "x.crx"}, kOk, "", true, {}, 1},
      {{"--archive=false", "x.crx"}, kOk, "", false, {}, 1},
      {{"-archive=T", "-archive=0"}, kOk, "", false, {}, 2},
      {{"-archive", "false"}, kOk, "", true, {}, 1},  // never takes the next argument
      {{"-archive=yes"},
       kError,
       "invalid boolean value \"yes\" for -archive: parse error",
       false,
       {},
       0},
      {{"-hash", "a", "--hash=b", "-hash", "-c"}, kOk, "", false, {"a", "b", "-c"}, 5},
      {{"-hash"}, kError, "flag needs an argument: -hash", false, {}, 0},
      {{"--", "-archive"}, kOk, "", false, {}, 1},
  };
  for (const Case& c : cases) {
    // A new set for each row keeps one row's values out of the next.
    FlagSet flags("t");
    const bool& archive = flags.defineBool("archive", "check");
    const std::vector<std::string>& hashes = flags.defineList("hash", "hashes");
    const FlagParse parsed = flags.parse(c.args);
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(parsed.outcome, c.outcome) << label;
    EXPECT_EQ(parsed.error, c.error) << label;
    // The remaining columns of an error row are fillers, so they are not compared.
    if (c.outcome != kOk) continue;
    EXPECT_EQ(archive, c.archive) << label;
    EXPECT_EQ(hashes, c.hashes) << label;
    EXPECT_EQ(parsed.rest, c.rest) << label;
  }
  FlagSet flags("crxverify");
  flags.defineBool("archive", "a text");
  flags.defineList("hash", "h text");
  // A boolean option is listed by its bare name, a list option with "value" after it, where a
  // string option has "string".
  EXPECT_EQ(flags.usage(),
            "Usage of crxverify:\n  -archive\n    \ta text\n  -hash value\n    \th text\n");
}

TEST(FlagSet, TellsWhichOptionsWereGivenAnEmptyValue) {
  // A string option answers for its last value, a list for any of its values: -out "" followed by
  // -out a is false, but -hash= followed by -hash a is true.
  const struct {
    std::vector<std::string_view> args;
    bool outEmpty;
    bool hashEmpty;
  } cases[] = {
      {{}, false, false},
      {{"-out", "", "-hash", "a"}, true, false},
      {{"-out="}, true, false},
      {{"-out", "", "-out", "a"}, false, false},  // the later value replaces it
      {{"-out", "a", "-out="}, true, false},
      {{"-hash", "a", "-hash", ""}, false, true},
      {{"-hash=", "-hash", "a"}, false, true},  // a list keeps every value
  };
  for (const auto& c : cases) {
    FlagSet flags("t");
    flags.define("out", "o");
    flags.defineList("hash", "h");
    flags.defineBool("archive", "a");
    // Ends the whole test on a failed parse, as the checks below would then mean nothing.
    ASSERT_EQ(flags.parse(c.args).outcome, FlagParse::Outcome::kOk);
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(flags.givenEmpty("out"), c.outEmpty) << label;
    EXPECT_EQ(flags.givenEmpty("hash"), c.hashEmpty) << label;
    EXPECT_FALSE(flags.givenEmpty("archive")) << label;
    EXPECT_FALSE(flags.givenEmpty("missing")) << label;
  }
}

TEST(FlagSet, UsageListsOptionsInByteOrder) {
  // Defined in another order than the one expected below, so that a listing in definition order
  // would fail.
  FlagSet flags("pack");
  flags.define("out", "o text");
  flags.define("publisher-pem", "p text");
  flags.define("dir", "d text");
  flags.define("key", "k text");
  EXPECT_EQ(flags.usage(),
            "Usage of pack:\n"
            "  -dir string\n    \td text\n"
            "  -key string\n    \tk text\n"
            "  -out string\n    \to text\n"
            "  -publisher-pem string\n    \tp text\n");
}

TEST(FlagSet, DefinitionsMakeTheOptionsAndNamesReadTheirValues) {
  constexpr FlagDefinition kDefinitions[] = {
      {"out", FlagKind::kString, "o text"},
      {"strict", FlagKind::kBool, "s text"},
      {"exclude", FlagKind::kList, "e text"},
  };
  FlagSet flags("pack", kDefinitions);
  // Indexes 0 and 1 are -out and its value, 2 is -strict, 3 and 4 the first -exclude, 5 the
  // second; "c" at 6 is no option and stops parsing, so rest is 6.
  const std::vector<std::string_view> args = {"-out", "a",           "-strict", "-exclude",
                                              "a",    "--exclude=b", "c"};
  const FlagParse parsed = flags.parse(args);
  ASSERT_EQ(parsed.outcome, FlagParse::Outcome::kOk) << parsed.error;
  EXPECT_EQ(parsed.rest, 6u);
  EXPECT_EQ(flags.text("out"), "a");
  EXPECT_TRUE(flags.isSet("strict"));
  EXPECT_EQ(flags.list("exclude"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(flags.usage(),
            "Usage of pack:\n"
            "  -exclude value\n    \te text\n"
            "  -out string\n    \to text\n"
            "  -strict\n    \ts text\n");
}

TEST(FlagSet, NamesNotDefinedOrOfAnotherKindReadAsNotGiven) {
  constexpr FlagDefinition kDefinitions[] = {
      {"out", FlagKind::kString, ""},
      {"strict", FlagKind::kBool, ""},
      {"exclude", FlagKind::kList, ""},
  };
  FlagSet flags("t", kDefinitions);
  // All three options are given, so an empty or false answer below comes from the kind or the
  // name, not from a missing argument. Each loop leaves out the one name whose kind fits the
  // accessor.
  const std::vector<std::string_view> args = {"-out=a", "-strict", "-exclude=b"};
  ASSERT_EQ(flags.parse(args).outcome, FlagParse::Outcome::kOk);
  for (const std::string_view name : {"strict", "exclude", "missing"}) {
    EXPECT_EQ(flags.text(name), "") << name;
  }
  for (const std::string_view name : {"out", "exclude", "missing"}) {
    EXPECT_FALSE(flags.isSet(name)) << name;
  }
  for (const std::string_view name : {"out", "strict", "missing"}) {
    EXPECT_TRUE(flags.list(name).empty()) << name;
  }
}

}  // namespace
}  // namespace plugseal::programs
