#ifndef PLUGSEAL_FLAGS_H_
#define PLUGSEAL_FLAGS_H_

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace plugseal {

// How a parse of the command line ended.
struct FlagParse {
  enum class Outcome { kOk, kHelp, kError };
  Outcome outcome = Outcome::kOk;
  std::string error;  // the error line, for kError
};

// A command's string options. Written by hand because the accepted forms
// are fixed and getopt's differ: -name and --name alike, "-name=value" or
// "-name value" even when the value begins with "-", parsing stops at the
// first non-option or after "--", and a later value replaces an earlier one.
class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Defines an option with an empty default. The returned reference holds
  // the option's value and stays valid as long as the set.
  const std::string& define(const std::string& name, std::string usage);

  // Parses `args` from the front. Arguments after the point where parsing
  // stopped are ignored. Never exits: the caller acts on the outcome.
  FlagParse parse(std::span<const std::string_view> args);

  // "Usage of NAME:" and, for each option in byte order of the names, the
  // lines "  -name string" and "    \t" with its usage text.
  std::string usage() const;

 private:
  struct Option {
    std::string usage;
    std::string value;
  };

  // Parses the option at `args[i]`; advances `i` past what it consumed.
  FlagParse parseOne(std::span<const std::string_view> args, size_t& i);

  std::string name_;
  std::map<std::string, Option, std::less<>> options_;  // byte order of the names
};

}  // namespace plugseal

#endif  // PLUGSEAL_FLAGS_H_
