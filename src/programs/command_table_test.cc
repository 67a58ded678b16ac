#include "programs/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "programs/doc_names.h"

namespace plugseal::programs {

using platform::readFile;

namespace {

TEST(CommandTable, WordsPickTheirRows) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"keygen", "keygen"}, {"pack", "pack"},       {"help", "help"},         {"-h", "help"},
      {"--help", "help"},   {"version", "version"}, {"--version", "version"},
  };
  for (const auto& [word, name] : cases) {
    const Command* command = findCommand(plugsealCommands(), word);
    ASSERT_NE(command, nullptr) << word;
    EXPECT_EQ(command->name, name) << word;
  }
  for (const std::string_view word : {"", "-help", "HELP", "Keygen", "-version", "crxverify"}) {
    EXPECT_EQ(findCommand(plugsealCommands(), word), nullptr) << word;
  }
}

struct Program {
  std::string_view name;
  std::span<const Command> commands;
  bool pickedByWord;  // whether a word after the program's name picks the command
};

// A file of the source tree, by its path from the top.
Result<Bytes> readSourceFile(const std::string& path) {
  return readFile(std::string(PLUGSEAL_SOURCE_DIR) + "/" + path);
}

// Every command of the table and every option of each has its place in the
// man page and in both completion scripts of its program.
TEST(CommandTable, ManPagesAndCompletionNameEveryCommandAndOption) {
  const Program programs[] = {
      {"plugseal", plugsealCommands(), true},
      {"crxverify", std::span(&crxverifyCommand(), 1), false},
  };
  for (const Program& program : programs) {
    ASSERT_FALSE(program.commands.empty()) << program.name;
    for (const DocFormat& format : docFormats()) {
      const std::string path = docPath(format.pathPattern, program.name);
      const Result<Bytes> bytes = readSourceFile(path);
      ASSERT_TRUE(bytes) << bytes.error().message();
      const std::string text(bytes->begin(), bytes->end());
      const std::set<std::string> commands = format.commands(text);
      for (const Command& command : program.commands) {
        if (program.pickedByWord) {
          EXPECT_TRUE(commands.contains(std::string(command.name)))
              << path << " does not name the command " << command.name;
        }
        const std::set<std::string> options =
            format.options(text, program.pickedByWord ? command.name : "");
        for (const FlagDefinition& flag : command.flags) {
          EXPECT_TRUE(options.contains(std::string(flag.name)))
              << path << " does not name -" << flag.name << " of " << command.name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace plugseal::programs
