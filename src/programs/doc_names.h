#ifndef PROGRAMS_DOC_NAMES_H_
#define PROGRAMS_DOC_NAMES_H_

// For the tests: what a program's man page and completion scripts name,
// read from each file by its own layout.

#include <set>
#include <span>
#include <string>
#include <string_view>

namespace plugseal::programs {

// One kind of file: where a program's file of that kind is, the command
// words it names, and the option names it gives for a command (with an
// empty `command`, for a program that has no command words). Each answer
// is read from the place where the file lists them, not from its prose.
struct DocFormat {
  std::string_view pathPattern;  // "%" stands for the program's name
  std::set<std::string> (*commands)(std::string_view text);
  std::set<std::string> (*options)(std::string_view text, std::string_view command);
};

// The man page, the bash completion and the zsh completion.
std::span<const DocFormat> docFormats();

// `pattern` with "%" replaced by `program`.
std::string docPath(std::string_view pattern, std::string_view program);

}  // namespace plugseal::programs

#endif  // PROGRAMS_DOC_NAMES_H_
