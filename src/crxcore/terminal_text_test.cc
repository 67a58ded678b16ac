/*
 * Checks the terminal escaping from both sides: a table of inputs that must change, each with its
 * exact escaped form, and a list of strings that must come back byte for byte. Both lean on the
 * edges of the ranges, where an off-by-one would show.
 */
#include "crxcore/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace crxcore {
namespace {

TEST(EscapeForTerminal, ShowsWhatATerminalWouldActOn) {
  // A hex escape in a C++ literal swallows each hex digit after it, so some literals are split:
  // "\x9b" "31m" keeps the 3 and 1 out of the escape. The NUL row passes its length because a
  // plain literal would end at the NUL.
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"ESC and CR", "a\x1b[32m verified OK\rb", "a\\x1b[32m verified OK\\x0db"},
      {"LF inside a name", "a\nb", "a\\x0ab"},
      {"TAB", "a\tb", "a\\x09b"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"unit separator, the last C0", "\x1f", "\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 CSI as UTF-8",
       "a\xc2\x9b"
       "31m",
       "a\\u009b31m"},
      {"the first and last C1", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      {"lone continuation byte",
       "a\x9b"
       "b",
       "a\\x9bb"},
      {"truncated sequence",
       "\xe4\xb8"
       "a",
       "\\xe4\\xb8a"},
      {"truncated at the end", "a\xf0\x9f\x98", "a\\xf0\\x9f\\x98"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"never a lead byte", "\xff\xfe", "\\xff\\xfe"},
  };
  // The label is printed on a mismatch, since the loop gives each row the same source line.
  for (const auto& c : cases) EXPECT_EQ(escapeForTerminal(c.text), c.shown) << c.what;
}

TEST(EscapeForTerminal, LeavesEveryOtherCharacterAsItIs) {
  const std::string unchanged[] = {
      "",
      "plugin/icons/icon-128.png",
      "C:\\dir\\插件\\manifest.json",  // a backslash stays: Windows paths read as typed
      "图标/说明.txt",
      "\xc2\xa0\xc2\xa9 no-break space and ©, just past the C1 controls",
      "\xe2\x80\xae right-to-left override, \xef\xbb\xbf byte order mark",
      "\xf0\x9f\x98\x80 U+1F600, \xf4\x8f\xbf\xbf U+10FFFF",
      "~ and space, the printable ends of ASCII",
  };
  for (const std::string& text : unchanged) EXPECT_EQ(escapeForTerminal(text), text);
}

}  // namespace
}  // namespace crxcore
