#include "programs/doc_names.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace plugseal::programs {
namespace {

// The words of `text`: runs of letters, digits and dashes.
std::set<std::string> wordsOf(std::string_view text) {
  std::set<std::string> words;
  std::string word;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      word += c;
    } else if (!word.empty()) {
      words.insert(std::exchange(word, {}));
    }
  }
  if (!word.empty()) words.insert(word);
  return words;
}

// The names of the options among `words`: those that begin with a dash,
// without their dashes.
std::set<std::string> optionsAmong(const std::set<std::string>& words) {
  std::set<std::string> names;
  for (const std::string& word : words) {
    const size_t name = word.find_first_not_of('-');
    if (name != 0 && name != std::string::npos) names.insert(word.substr(name));
  }
  return names;
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string_view trimmed(std::string_view line) {
  const size_t start = line.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

// The text from the line that begins, after blanks, with `start` to the
// first `end` after that beginning; empty when no line begins so.
std::string_view section(std::string_view text, std::string_view start, std::string_view end) {
  for (const std::string_view line : linesOf(text)) {
    if (!trimmed(line).starts_with(start)) continue;
    const size_t from = static_cast<size_t>(trimmed(line).data() - text.data());
    const size_t to = std::min(text.find(end, from + start.size()), text.size());
    return text.substr(from, to - from);
  }
  return {};
}

// The text between the first `opening` in `text` and the next `closing`.
std::string_view enclosed(std::string_view text, std::string_view opening, char closing) {
  const size_t at = text.find(opening);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = text.substr(at + opening.size());
  return rest.substr(0, rest.find(closing));
}

// A man page's item heads (the lines after .TP and .TQ) in `section`, with
// roff's "\-" read as a dash.
std::string manItemHeads(std::string_view section) {
  std::string heads;
  bool head = false;
  for (const std::string_view line : linesOf(section)) {
    if (head) {
      for (size_t i = 0; i < line.size(); ++i) {
        if (line.substr(i).starts_with("\\-")) ++i;
        heads += line[i];
      }
      heads += '\n';
    }
    head = line == ".TP" || line == ".TQ";
  }
  return heads;
}

// The man page: items under COMMANDS, and under the command's own .SS
// heading of OPTIONS (or OPTIONS itself).
std::set<std::string> manCommands(std::string_view text) {
  return wordsOf(manItemHeads(section(text, ".SH COMMANDS", "\n.S")));
}
std::set<std::string> manOptions(std::string_view text, std::string_view command) {
  const std::string start = command.empty() ? ".SH OPTIONS" : ".SS " + std::string(command);
  return optionsAmong(wordsOf(manItemHeads(section(text, start, "\n.S"))));
}

// bash: the words offered after the program's name, and the list of
// option names in the command's branch (or the one list of the file).
std::set<std::string> bashCommands(std::string_view text) {
  return wordsOf(enclosed(text, "compgen -W '", '\''));
}
std::set<std::string> bashOptions(std::string_view text, std::string_view command) {
  const std::string_view branch =
      command.empty() ? text : section(text, std::string(command) + ")", ";;");
  return wordsOf(enclosed(branch, "options='", '\''));
}

// zsh: the entries "name:description" of the commands array, and the
// options given to _arguments in the command's branch (or the file).
std::set<std::string> zshCommands(std::string_view text) {
  std::set<std::string> names;
  for (const std::string_view line : linesOf(section(text, "local -a commands=(", ")"))) {
    const std::string_view entry = trimmed(line);
    if (entry.starts_with('\'')) names.insert(std::string(entry.substr(1, entry.find(':') - 1)));
  }
  return names;
}
std::set<std::string> zshOptions(std::string_view text, std::string_view command) {
  const std::string_view branch =
      command.empty() ? text : section(text, std::string(command) + ")", ";;");
  return optionsAmong(wordsOf(branch));
}

constexpr DocFormat kDocFormats[] = {
    {"doc/%.1.in", manCommands, manOptions},
    {"completion/%.bash", bashCommands, bashOptions},
    {"completion/_%", zshCommands, zshOptions},
};

}  // namespace

std::span<const DocFormat> docFormats() { return kDocFormats; }

std::string docPath(std::string_view pattern, std::string_view program) {
  std::string path(pattern);
  path.replace(path.find('%'), 1, program);
  return path;
}

}  // namespace plugseal::programs
