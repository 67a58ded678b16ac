#ifndef PROGRAMS_FLAGS_H_
#define PROGRAMS_FLAGS_H_

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plugseal::programs {

// What an option takes: a string, nothing (a boolean), or a string each
// time it is given (a list).
enum class FlagKind { kString, kBool, kList };

// What an empty value given to an option means: the same as not giving
// the option, or a usage error, for an option whose empty value would make
// a command check or write nothing where the caller (a script with a
// variable left unset) meant something.
enum class EmptyValue { kNotGiven, kRefused };

// One option of a command: its name without the dash, what it takes, the
// text that its line in the usage block shows, and what an empty value means.
struct FlagDefinition {
  std::string_view name;
  FlagKind kind = FlagKind::kString;
  std::string_view usage;
  EmptyValue empty = EmptyValue::kNotGiven;
};

// How a parse of the command line ended.
struct FlagParse {
  enum class Outcome { kOk, kHelp, kError };
  Outcome outcome = Outcome::kOk;
  std::string error;  // the error line, for kError
  size_t rest = 0;    // for kOk: the first argument left over ("--" consumed)
};

// A command's string options. Written by hand because the accepted forms
// are fixed and getopt's differ: -name and --name alike, "-name=value" or
// "-name value" even when the value begins with "-", parsing stops at the
// first non-option or after "--", and a later value replaces an earlier one.
class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // A set with the options of `definitions`, each with its empty default.
  FlagSet(std::string name, std::span<const FlagDefinition> definitions);

  // Defines a string option with an empty default. The returned reference
  // holds the option's value and stays valid as long as the set.
  const std::string& define(const std::string& name, std::string usage);

  // Defines a boolean option, false by default: "-name" alone sets it, and
  // "-name=VALUE" takes 1, 0, t, f, true, false (also T, F, TRUE, FALSE,
  // True, False). It never takes the next argument as its value.
  const bool& defineBool(const std::string& name, std::string usage);

  // Defines a string option that may be given many times; every value is
  // kept, in order.
  const std::vector<std::string>& defineList(const std::string& name, std::string usage);

  // The value of an option after the parse, by its name: the string of a
  // string option, whether a boolean was set, every value of a list. A name
  // that was not defined, or an option of another kind, reads as not given.
  const std::string& text(std::string_view name) const;
  bool isSet(std::string_view name) const;
  const std::vector<std::string>& list(std::string_view name) const;

  // Whether an option that takes a value was given an empty one: the value
  // of a string option (the later one, when given twice), any value of a
  // list. False for a name that was not defined.
  bool givenEmpty(std::string_view name) const;

  // Parses `args` from the front. Arguments after the point where parsing
  // stopped are ignored. Never exits: the caller acts on the outcome.
  FlagParse parse(std::span<const std::string_view> args);

  // "Usage of NAME:" and, for each option in byte order of the names, the
  // lines "  -name string" ("  -name" for a boolean, "  -name value" for a
  // list) and "    \t" with its usage text.
  std::string usage() const;

 private:
  struct Option {
    FlagKind kind = FlagKind::kString;
    std::string usage;
    std::string value;
    bool flag = false;
    std::vector<std::string> values;
    bool givenEmpty = false;
  };

  Option& add(const std::string& name, FlagKind kind, std::string usage);

  // The option named `name` when it is of `kind`; otherwise an option never
  // given.
  const Option& find(std::string_view name, FlagKind kind) const;

  // Parses the option at `args[i]`; advances `i` past what it consumed.
  FlagParse parseOne(std::span<const std::string_view> args, size_t& i);

  std::string name_;
  std::map<std::string, Option, std::less<>> options_;  // byte order of the names
  Option notGiven_;  // what find answers for a name that is not defined
};

}  // namespace plugseal::programs

#endif  // PROGRAMS_FLAGS_H_
