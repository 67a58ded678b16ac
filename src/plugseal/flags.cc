/*
 * Parses a command's options into values that callers read through the references define returned.
 * parse walks the arguments and hands each option to parseOne, which moves the index past the
 * option and its value. The first outcome other than kOk ends the walk, with earlier values
 * already stored.
 */
#include "plugseal/flags.h"

namespace plugseal {
namespace {

FlagParse errorOutcome(std::string text) { return {FlagParse::Outcome::kError, std::move(text)}; }

}  // namespace

const std::string& FlagSet::define(const std::string& name, std::string usage) {
  // Map nodes do not move, so the reference survives later definitions. Defining a name again
  // replaces its usage text and keeps its value.
  Option& option = options_[name];
  option.usage = std::move(usage);
  return option.value;
}

FlagParse FlagSet::parse(std::span<const std::string_view> args) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    // A lone "-" ends the parse like a non-option, and the size check lets parseOne read arg[1].
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    FlagParse step = parseOne(args, i);
    if (step.outcome != FlagParse::Outcome::kOk) return step;
  }
  return {};
}

FlagParse FlagSet::parseOne(std::span<const std::string_view> args, size_t& i) {
  const std::string_view arg = args[i++];
  std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return errorOutcome("bad flag syntax: " + std::string(arg));
  }
  std::string_view value;
  bool hasValue = false;
  // The first "=" splits, so "--out=a=b" gives "a=b". hasValue tells "-out=", an empty value, from
  // "-out", which takes the next argument.
  if (const size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    hasValue = true;
  }
  const auto option = options_.find(name);
  if (option == options_.end()) {
    // Help is tested after the lookup has failed, so a command may define its own "h".
    if (name == "h" || name == "help") return {FlagParse::Outcome::kHelp, {}};
    return errorOutcome("flag provided but not defined: -" + std::string(name));
  }
  if (!hasValue) {
    if (i == args.size()) return errorOutcome("flag needs an argument: -" + std::string(name));
    value = args[i++];
  }
  option->second.value = value;
  return {};
}

std::string FlagSet::usage() const {
  std::string text = "Usage of " + name_ + ":\n";
  for (const auto& [name, option] : options_) {
    text += "  -" + name + " string\n    \t" + option.usage + "\n";
  }
  return text;
}

}  // namespace plugseal
