/*
 * Parses command-line options into a map keyed by name, which the lookups and the usage text read
 * too. Options must be defined before parse runs, because an unknown name ends it with an error.
 * parse decides where the options stop, and parseOne consumes one option, with its value if it
 * takes one, moving the shared index forward. Values stored before an error stay in the set.
 */
#include "programs/flags.h"

#include <optional>

namespace plugseal::programs {
namespace {

FlagParse errorOutcome(std::string text) {
  return {FlagParse::Outcome::kError, std::move(text), 0};
}

// Returns nullopt for any other spelling, the empty text included, so that parseOne can tell a bad
// value from false.
std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

}  // namespace

// The definition's `empty` rule is not kept here; the set only records that an empty value was
// given, and the caller decides whether to refuse it.
FlagSet::FlagSet(std::string name, std::span<const FlagDefinition> definitions)
    : name_(std::move(name)) {
  for (const FlagDefinition& definition : definitions) {
    add(std::string(definition.name), definition.kind, std::string(definition.usage));
  }
}

FlagSet::Option& FlagSet::add(const std::string& name, FlagKind kind, std::string usage) {
  // Map entries do not move when others are added, so references returned by the define methods
  // stay good. Defining a name again reuses its entry.
  Option& option = options_[name];
  option.kind = kind;
  option.usage = std::move(usage);
  return option;
}

const std::string& FlagSet::define(const std::string& name, std::string usage) {
  return add(name, FlagKind::kString, std::move(usage)).value;
}

const bool& FlagSet::defineBool(const std::string& name, std::string usage) {
  return add(name, FlagKind::kBool, std::move(usage)).flag;
}

const std::vector<std::string>& FlagSet::defineList(const std::string& name, std::string usage) {
  return add(name, FlagKind::kList, std::move(usage)).values;
}

const FlagSet::Option& FlagSet::find(std::string_view name, FlagKind kind) const {
  const auto option = options_.find(name);
  // notGiven_ is never written, so a wrong name or kind reads as an empty string, false or an
  // empty list.
  if (option == options_.end() || option->second.kind != kind) return notGiven_;
  return option->second;
}

const std::string& FlagSet::text(std::string_view name) const {
  return find(name, FlagKind::kString).value;
}

bool FlagSet::isSet(std::string_view name) const { return find(name, FlagKind::kBool).flag; }

const std::vector<std::string>& FlagSet::list(std::string_view name) const {
  return find(name, FlagKind::kList).values;
}

bool FlagSet::givenEmpty(std::string_view name) const {
  const auto option = options_.find(name);
  return option != options_.end() && option->second.givenEmpty;
}

FlagParse FlagSet::parse(std::span<const std::string_view> args) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    // A lone "-" or an empty argument counts as an operand and stops the parse. The length check
    // also guarantees the arg[1] that parseOne reads.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++i;
      break;
    }
    FlagParse step = parseOne(args, i);
    if (step.outcome != FlagParse::Outcome::kOk) return step;
  }
  return {FlagParse::Outcome::kOk, {}, i};
}

FlagParse FlagSet::parseOne(std::span<const std::string_view> args, size_t& i) {
  const std::string_view arg = args[i++];
  std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
  // Rejects forms such as "---out" and "-=x", which leave no usable name.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return errorOutcome("bad flag syntax: " + std::string(arg));
  }
  std::string_view value;
  bool hasValue = false;
  // Only the first "=" splits, so "-out=a=b" gives out the value "a=b".
  if (const size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    hasValue = true;
  }
  const auto option = options_.find(name);
  if (option == options_.end()) {
    // Reached only when the set defines no such option itself, so a defined "h" or "help" would
    // win.
    if (name == "h" || name == "help") return {FlagParse::Outcome::kHelp, {}, 0};
    return errorOutcome("flag provided but not defined: -" + std::string(name));
  }
  Option& target = option->second;
  if (target.kind == FlagKind::kBool) {
    // A boolean never looks at the next argument: in "-strict false", strict becomes true and
    // "false" is left over as an operand.
    const std::optional<bool> flag = hasValue ? parseBool(value) : true;
    if (!flag) {
      return errorOutcome("invalid boolean value \"" + std::string(value) + "\" for -" +
                          std::string(name) + ": parse error");
    }
    target.flag = *flag;
    return {};
  }
  if (!hasValue) {
    if (i == args.size()) return errorOutcome("flag needs an argument: -" + std::string(name));
    // The next argument is taken whatever it looks like, so "-out -key" stores "-key" as the value
    // of out.
    value = args[i++];
  }
  if (target.kind == FlagKind::kList) {
    target.values.emplace_back(value);
    // One empty value marks a list for good, whereas a string option follows its last value:
    // "-out= -out=x" ends as not empty.
    target.givenEmpty = target.givenEmpty || value.empty();
  } else {
    target.value = value;
    target.givenEmpty = value.empty();
  }
  return {};
}

std::string FlagSet::usage() const {
  std::string text = "Usage of " + name_ + ":\n";
  for (const auto& [name, option] : options_) {
    const char* type = option.kind == FlagKind::kBool   ? ""
                       : option.kind == FlagKind::kList ? " value"
                                                        : " string";
    text += "  -" + name + type + "\n    \t" + option.usage + "\n";
  }
  return text;
}

}  // namespace plugseal::programs
