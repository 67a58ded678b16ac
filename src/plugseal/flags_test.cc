/*
 * Exercises FlagSet through tables of argument lists and one check of the usage text. The helper
 * parse builds a fresh set with the options "out" and "dir" for each row, so no value carries over
 * between rows. One table covers input that parses, the other the lists that end in an error or a
 * help request.
 */
#include "plugseal/flags.h"

#include <gtest/gtest.h>

#include <vector>

namespace plugseal {
namespace {

using Outcome = FlagParse::Outcome;

struct Parsed {
  FlagParse result;
  std::string out;
  std::string dir;
};

// The values are copied into Parsed because `out` and `dir` refer into `flags`, which is destroyed
// on return.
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
  // The expected values also show where parsing stopped: after "stray", "--" or "-" the later
  // options keep their empty defaults. An option set by "-out=" reads the same as one not given.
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
    // Prints the argument list, since the line number is the same for each row.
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
  // Errors name the option with one dash however it was typed, so "--x=1" reports "-x".
  // "--help=yes" counts as help because the value is cut off before the lookup. In the last row
  // "-h" ends the parse before the undefined "-x" is reached.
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

TEST(FlagSet, UsageListsOptionsInByteOrder) {
  // The definitions are not in name order, so the expected text depends on the map's sorting.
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

}  // namespace
}  // namespace plugseal
