#ifndef JSON_SCANNER_H_
#define JSON_SCANNER_H_

// The tokens of a JSON text, one at a time from a position: the reader
// checks the grammar with it, and a document decodes with it the strings
// and numbers that the reader checked. Nesting is left to the reader.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plugseal::json {

// Why reading stopped, and where.
struct Problem {
  enum class What {
    kUnexpected,      // the character at `at`, or the end of the text, has no place there
    kControl,         // a control character inside a string
    kBadEscape,       // a backslash not followed by one of the grammar's escapes
    kTooDeep,         // the container opened at `at` is one level too many
    kNumberTooLarge,  // the number at `at` is beyond a double's range
    kTooLong          // the text is longer than a document can hold
  };
  What what = What::kUnexpected;
  size_t at = 0;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text, size_t pos = 0) : text_(text), pos_(pos) {}

  std::string_view text() const { return text_; }
  size_t pos() const { return pos_; }

  // Records why reading stops at `at` (once; the first problem stands) and
  // gives nullopt, for returning straight away.
  std::nullopt_t fail(Problem::What what, size_t at) {
    if (!problem_) problem_ = Problem{what, at};
    return std::nullopt;
  }
  std::nullopt_t unexpected() { return fail(Problem::What::kUnexpected, pos_); }
  const std::optional<Problem>& problem() const { return problem_; }

  bool atEnd() const { return pos_ == text_.size(); }
  bool next(char c) const { return !atEnd() && text_[pos_] == c; }

  // Consumes `c` when it comes next.
  bool consume(char c) {
    if (!next(c)) return false;
    ++pos_;
    return true;
  }

  void skipWhitespace() {
    while (next(' ') || next('\t') || next('\n') || next('\r')) ++pos_;
  }

  // Passes over a string, number, true, false or null; false when none
  // stands here.
  bool skipScalar();

  // A quoted string, its decoded text appended to `out` unless that is
  // null: invalid UTF-8 bytes and escaped surrogates not in a pair become
  // U+FFFD, so the text is valid UTF-8.
  bool readString(std::string* out);

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, as the nearest
  // double (too small ones become zero of their sign).
  std::optional<double> readNumber() { return number(true); }

  // The same, checked but not converted where it cannot be out of range.
  bool skipNumber() { return number(false).has_value(); }

 private:
  std::optional<double> number(bool convert);
  bool readWord(std::string_view word);
  void copyUtf8(std::string* out);
  bool readEscape(std::string* out);
  bool readUnicodeEscape(std::string* out);
  std::optional<char32_t> readHex4();
  std::optional<int64_t> readExponent();
  size_t skipDigits();

  std::string_view text_;
  size_t pos_ = 0;
  std::optional<Problem> problem_;
};

}  // namespace plugseal::json

#endif  // JSON_SCANNER_H_
