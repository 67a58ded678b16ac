// FlagSet on arbitrary argument lists. The input is split at NUL bytes: the
// first piece names the options to define (separated by commas), the others
// are the arguments. The parse is held against a model written straight from
// the option rules: same outcome, same error line, same values; and the
// usage block lists every option in byte order.

#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "programs/flags.h"

namespace {

using fuzz::check;
using plugseal::programs::FlagParse;
using Outcome = FlagParse::Outcome;

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t at = 0;;) {
    const size_t end = text.find(separator, at);
    pieces.push_back(text.substr(at, end - at));
    if (end == std::string_view::npos) return pieces;
    at = end + 1;
  }
}

struct ModelParse {
  Outcome outcome = Outcome::kOk;
  std::string error;
  std::map<std::string, std::string> values;  // every defined option
};

ModelParse failWith(ModelParse model, std::string error) {
  model.outcome = Outcome::kError;
  model.error = std::move(error);
  return model;
}

// The option rules, step by step: stop at a non-option or after "--"; one or
// two hyphens; a name part that is empty or starts with "-" or "=" is bad
// syntax; "=" from the name's second character on starts the value; h and
// help ask for help unless defined; otherwise the next argument is the value.
ModelParse modelParse(ModelParse model, std::span<const std::string_view> args) {
  for (size_t i = 0; i < args.size();) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") break;
    const std::string_view part = arg.substr(arg.starts_with("--") ? 2 : 1);
    if (part.empty() || part[0] == '-' || part[0] == '=') {
      return failWith(std::move(model), "bad flag syntax: " + std::string(arg));
    }
    ++i;
    const size_t eq = part.find('=', 1);
    const std::string name(part.substr(0, eq));
    const auto option = model.values.find(name);
    if (option == model.values.end()) {
      if (name == "h" || name == "help") return {Outcome::kHelp, {}, {}};
      return failWith(std::move(model), "flag provided but not defined: -" + name);
    }
    if (eq != std::string_view::npos) {
      option->second = part.substr(eq + 1);
    } else if (i == args.size()) {
      return failWith(std::move(model), "flag needs an argument: -" + name);
    } else {
      option->second = args[i++];
    }
  }
  return model;
}

std::string modelUsage(const ModelParse& model) {
  std::string text = "Usage of fuzz:\n";
  for (const auto& [name, value] : model.values) {
    text += "  -" + name + " string\n    \tabout " + name + "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> pieces =
      split(std::string_view(reinterpret_cast<const char*>(data), size), '\0');
  const std::span<const std::string_view> args = std::span(pieces).subspan(1);
  plugseal::programs::FlagSet flags("fuzz");
  ModelParse model;
  std::map<std::string, const std::string*> values;
  for (std::string_view name : split(pieces.front(), ',')) {
    values[std::string(name)] = &flags.define(std::string(name), "about " + std::string(name));
    model.values[std::string(name)];
  }
  const FlagParse parsed = flags.parse(args);
  const ModelParse expected = modelParse(model, args);
  check(parsed.outcome == expected.outcome, "the outcome of the option rules");
  check(parsed.error == expected.error, "the error line of the option rules");
  if (parsed.outcome == Outcome::kOk) {
    for (const auto& [name, value] : expected.values) {
      check(*values.at(name) == value, "each option holds its last value");
    }
  }
  check(flags.usage() == modelUsage(model), "the usage block lists every option in byte order");
  return 0;
}
