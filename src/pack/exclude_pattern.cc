#include "pack/exclude_pattern.h"

#include <bitset>
#include <optional>
#include <utility>

namespace plugseal::pack {

namespace {

// A program is one byte of flags, then its steps, each an Op byte with what
// follows it: a literal run its length (two bytes, little end first) and
// bytes, a set its count of ranges (one byte) and each range's first and
// last byte. Nothing else: a file of patterns costs a few times its size.
enum Flag : uint8_t {
  kReincludes = 1,    // "!" in front
  kFoldersOnly = 2,   // "/" at the end
  kNeverMatches = 4,  // the program has no steps
  kBaseName = 8,      // no "/": matched against the last element alone
};

enum class Op : uint8_t {
  kLiteral,     // these bytes
  kAnyChar,     // "?": one byte, not "/"
  kSet,         // "[...]": one byte of the set, never "/"
  kStar,        // "*": any bytes up to the next "/"
  kAnyRun,      // "**" standing alone, not followed by "/": any bytes
  kAnyFolders,  // "**/" standing alone: nothing, or any bytes that end in "/"
};

using ByteSet = std::bitset<256>;

// git's rule: spaces at the end go unless a "\" escapes one. Tabs stay.
std::string_view withoutTrailingSpaces(std::string_view line) {
  size_t end = line.size();  // where the spaces at the end begin, once seen
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (end == line.size()) end = i;
      continue;
    }
    if (line[i] == '\\' && ++i == line.size()) return line;
    end = line.size();
  }
  return line.substr(0, end);
}

// The bytes of a POSIX class, ASCII only and with git's own idea of space
// (no vertical tab, no form feed); nullopt for a name git does not know.
std::optional<ByteSet> classBytes(std::string_view name) {
  const auto in = [](unsigned c, unsigned low, unsigned high) { return c >= low && c <= high; };
  const auto is = [&](unsigned c) -> std::optional<bool> {
    const bool upper = in(c, 'A', 'Z');
    const bool lower = in(c, 'a', 'z');
    const bool digit = in(c, '0', '9');
    const bool graph = in(c, 0x21, 0x7E);
    if (name == "alnum") return upper || lower || digit;
    if (name == "alpha") return upper || lower;
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return c < 0x20 || c == 0x7F;
    if (name == "digit") return digit;
    if (name == "graph") return graph;
    if (name == "lower") return lower;
    if (name == "print") return graph || c == ' ';
    if (name == "punct") return graph && !upper && !lower && !digit;
    if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (name == "upper") return upper;
    if (name == "xdigit") return digit || in(c, 'a', 'f') || in(c, 'A', 'F');
    return std::nullopt;
  };
  if (!is(0)) return std::nullopt;
  ByteSet bytes;
  for (unsigned c = 0; c < 0x80; ++c) bytes[c] = *is(c);
  return bytes;
}

// A bracket expression read: the bytes it takes and where the pattern goes
// on after its "]".
struct Bracket {
  ByteSet bytes;
  size_t next = 0;
};

// Reads the bracket expression whose "[" is at glob[at], item by item as
// git does: "!" or "^" first negates, a "]" first is plain, "\" makes the
// next byte plain, "x-y" is a range (taking only "x" when y < x), and
// "[:name:]" a class. nullopt when it never ends or names no class: the
// whole pattern then matches nothing.
std::optional<Bracket> readBracket(std::string_view glob, size_t at) {
  const auto byteAt = [&](size_t i) -> unsigned char { return i < glob.size() ? glob[i] : 0; };
  ByteSet bytes;
  size_t i = at + 1;
  const bool negated = byteAt(i) == '!' || byteAt(i) == '^';
  if (negated) ++i;
  unsigned char previous = 0;
  for (unsigned char c = byteAt(i); c != ']' || i == at + 1 + negated; c = byteAt(++i)) {
    if (c == 0) return std::nullopt;
    if (c == '\\') {
      c = byteAt(++i);
      if (c == 0) return std::nullopt;
      bytes.set(c);
    } else if (c == '-' && previous != 0 && byteAt(i + 1) != 0 && byteAt(i + 1) != ']') {
      c = byteAt(++i);
      if (c == '\\' && (c = byteAt(++i)) == 0) return std::nullopt;
      for (unsigned b = previous; b <= c; ++b) bytes.set(b);
      c = 0;
    } else if (c == '[' && byteAt(i + 1) == ':') {
      const size_t name = i + 2;
      const size_t close = glob.find(']', name);
      if (close == std::string_view::npos) return std::nullopt;
      if (close > name && glob[close - 1] == ':') {
        const std::optional<ByteSet> named = classBytes(glob.substr(name, close - 1 - name));
        if (!named) return std::nullopt;
        bytes |= *named;
        c = 0;
        i = close;
      } else {
        bytes.set('[');  // no ":]" before the "]": a plain "["
      }
    } else {
      bytes.set(c);
    }
    previous = c;
  }
  if (negated) bytes.flip();
  bytes.reset('/');
  bytes.reset(0);
  return Bracket{bytes, i + 1};
}

// Writes a program's steps, joining literal bytes in a row into one run.
class ProgramWriter {
 public:
  explicit ProgramWriter(std::string& code) : code_(code) {}

  void literal(char c) {
    if (runAt_ != std::string::npos && runLength() == 0xFFFF) runAt_ = std::string::npos;
    if (runAt_ == std::string::npos) {
      runAt_ = code_.size();
      code_.append({static_cast<char>(Op::kLiteral), 0, 0});
    }
    const size_t length = runLength() + 1;
    code_[runAt_ + 1] = static_cast<char>(length & 0xFF);
    code_[runAt_ + 2] = static_cast<char>(length >> 8);
    code_.push_back(c);
  }

  void step(Op op) {
    runAt_ = std::string::npos;
    code_.push_back(static_cast<char>(op));
  }

  // The set as sorted ranges: at most 128 of them, since two are never
  // adjacent.
  void set(const ByteSet& bytes) {
    step(Op::kSet);
    const size_t countAt = code_.size();
    code_.push_back(0);
    for (unsigned b = 0; b < 256; ++b) {
      if (!bytes[b] || (b > 0 && bytes[b - 1])) continue;
      unsigned last = b;
      while (last < 255 && bytes[last + 1]) ++last;
      code_.append({static_cast<char>(b), static_cast<char>(last)});
      ++code_[countAt];
    }
  }

 private:
  size_t runLength() const {
    return static_cast<uint8_t>(code_[runAt_ + 1]) +
           (size_t{static_cast<uint8_t>(code_[runAt_ + 2])} << 8);
  }

  std::string& code_;
  size_t runAt_ = std::string::npos;
};

// Where the run of "*" starting at glob[at] ends, and the step it is. As
// in git, two or more stars span folders only as a whole element: after
// the start of `glob` or a "/", and before its end, a "/" or a "\/".
// `glob` starts after the literal part of a pattern, so "ab**/c" spans
// folders after "ab", as it does in git.
std::pair<size_t, Op> readStars(std::string_view glob, size_t at) {
  size_t end = at;
  while (end < glob.size() && glob[end] == '*') ++end;
  const std::string_view after = glob.substr(end);
  const bool whole = end - at >= 2 && (at == 0 || glob[at - 1] == '/') &&
                     (after.empty() || after.starts_with('/') || after.starts_with("\\/"));
  if (!whole) return {end, Op::kStar};
  if (after.starts_with('/')) return {end + 1, Op::kAnyFolders};
  return {end, Op::kAnyRun};
}

// Writes the steps of `glob`; false when it can match nothing.
bool compileGlob(std::string_view glob, ProgramWriter& writer) {
  const size_t literalEnd = std::min(glob.find_first_of("*?[\\"), glob.size());
  for (const char c : glob.substr(0, literalEnd)) writer.literal(c);
  glob.remove_prefix(literalEnd);
  for (size_t i = 0; i < glob.size();) {
    switch (glob[i]) {
      case '\\':
        if (i + 1 == glob.size()) return false;
        writer.literal(glob[i + 1]);
        i += 2;
        break;
      case '?':
        writer.step(Op::kAnyChar);
        ++i;
        break;
      case '[': {
        const std::optional<Bracket> bracket = readBracket(glob, i);
        if (!bracket) return false;
        writer.set(bracket->bytes);
        i = bracket->next;
        break;
      }
      case '*': {
        const auto [next, op] = readStars(glob, i);
        writer.step(op);
        i = next;
        break;
      }
      default:
        writer.literal(glob[i++]);
    }
  }
  return true;
}

using Positions = std::vector<size_t>;

// The steps: each takes the positions where it may start, ascending, and
// appends those where the next step may start, ascending, without repeats.
// Each costs at most the text's length times the step's own length.

// Whether `run` (never empty) stands in `text` at `p`; the first byte
// alone turns most positions away.
bool runAt(std::string_view text, size_t p, std::string_view run) {
  return text.size() - p >= run.size() && text[p] == run[0] &&
         text.compare(p, run.size(), run) == 0;
}

void literalStep(std::string_view text, std::string_view run, const Positions& from,
                 Positions& to) {
  for (const size_t p : from) {
    if (runAt(text, p, run)) to.push_back(p + run.size());
  }
}

void setStep(std::string_view text, std::string_view ranges, const Positions& from, Positions& to) {
  for (const size_t p : from) {
    if (p == text.size()) break;
    const auto c = static_cast<uint8_t>(text[p]);
    for (size_t r = 0; r < ranges.size(); r += 2) {
      if (c >= static_cast<uint8_t>(ranges[r]) && c <= static_cast<uint8_t>(ranges[r + 1])) {
        to.push_back(p + 1);
        break;
      }
    }
  }
}

void anyCharStep(std::string_view text, const Positions& from, Positions& to) {
  for (const size_t p : from) {
    if (p < text.size() && text[p] != '/') to.push_back(p + 1);
  }
}

// From each position to the end of its element; a position inside the
// stretch of an earlier one adds nothing new.
void starStep(std::string_view text, const Positions& from, Positions& to) {
  for (const size_t p : from) {
    if (!to.empty() && to.back() >= p) continue;
    for (size_t q = p;; ++q) {
      to.push_back(q);
      if (q == text.size() || text[q] == '/') break;
    }
  }
}

void anyRunStep(std::string_view text, const Positions& from, Positions& to) {
  for (size_t q = from.front(); q <= text.size(); ++q) to.push_back(q);
}

// The positions themselves, and each one after a "/" past the first.
void anyFoldersStep(std::string_view text, const Positions& from, Positions& to) {
  size_t next = 0;
  for (size_t q = from.front(); q <= text.size(); ++q) {
    const bool given = next < from.size() && from[next] == q;
    if (given) ++next;
    if (given || (q > from.front() && text[q - 1] == '/')) to.push_back(q);
  }
}

// The literal run whose step begins at code[at], past its Op byte; `at`
// moves past the run.
std::string_view takeLiteral(std::string_view code, size_t& at) {
  const size_t length =
      static_cast<uint8_t>(code[at]) + (size_t{static_cast<uint8_t>(code[at + 1])} << 8);
  at += 2 + length;
  return code.substr(at - length, length);
}

}  // namespace

void compilePattern(std::string_view line, std::string& code) {
  line = line.substr(0, line.find('\0'));
  line = withoutTrailingSpaces(line);
  uint8_t flags = 0;
  if (line.starts_with('!')) {
    flags |= kReincludes;
    line.remove_prefix(1);
  }
  if (line.ends_with('/')) {
    flags |= kFoldersOnly;
    line.remove_suffix(1);
  }
  if (line.find('/') == std::string_view::npos) {
    flags |= kBaseName;
  } else if (line.starts_with('/')) {
    line.remove_prefix(1);
  }
  const size_t start = code.size();
  code.push_back(static_cast<char>(flags));
  ProgramWriter writer(code);
  if (line.empty() || !compileGlob(line, writer)) {
    code.resize(start);
    code.push_back(static_cast<char>(flags | kNeverMatches));
  }
}

bool PatternProgram::reincludes() const { return (code_[0] & kReincludes) != 0; }

bool PatternProgram::matches(const MatchedPath& path, MatchScratch& scratch) const {
  const auto flags = static_cast<uint8_t>(code_[0]);
  if ((flags & kNeverMatches) || ((flags & kFoldersOnly) && !path.folder)) return false;
  const std::string_view text = (flags & kBaseName) ? path.baseName : path.key;
  size_t at = 1;
  size_t start = 0;
  // Most patterns begin with literal bytes, which turn most paths away
  // before any position is kept.
  if (at < code_.size() && static_cast<Op>(code_[at]) == Op::kLiteral) {
    const std::string_view run = takeLiteral(code_, ++at);
    if (!runAt(text, 0, run)) return false;
    if (at == code_.size()) return run.size() == text.size();
    start = run.size();
  }
  Positions& from = scratch.current;
  Positions& to = scratch.next;
  from.assign(1, start);
  while (at < code_.size()) {
    const auto op = static_cast<Op>(code_[at++]);
    to.clear();
    switch (op) {
      case Op::kLiteral:
        literalStep(text, takeLiteral(code_, at), from, to);
        break;
      case Op::kSet: {
        const size_t length = 2 * static_cast<uint8_t>(code_[at]);
        setStep(text, code_.substr(at + 1, length), from, to);
        at += 1 + length;
        break;
      }
      case Op::kAnyChar:
        anyCharStep(text, from, to);
        break;
      case Op::kStar:
        starStep(text, from, to);
        break;
      case Op::kAnyRun:
        if (at == code_.size()) return true;
        anyRunStep(text, from, to);
        break;
      case Op::kAnyFolders:
        anyFoldersStep(text, from, to);
        break;
    }
    if (to.empty()) return false;
    std::swap(from, to);
  }
  return from.back() == text.size();
}

}  // namespace plugseal::pack
