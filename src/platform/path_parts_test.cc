/*
 * Checks splitPath and pathIn for both path styles against tables of literal paths. Each row pairs
 * a path and a style with the PathParts expected for it. The first test compares the whole split.
 * The second joins a name to the folder that splitPath gave and splits the result again, which
 * holds both functions to the same rules on separators and drive prefixes.
 */
#include "platform/path_parts.h"

#include <gtest/gtest.h>

namespace plugseal::platform {
namespace {

// In the PathIn test, parts.name holds the full joined path expected from pathIn, not a file name.
struct SplitCase {
  std::string_view path;
  PathStyle style;
  PathParts parts;
};

constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWindows = PathStyle::kWindows;

TEST(SplitPath, FolderAndName) {
  // A root keeps its separator, so "/out.crx" gives "/" and "C:\out.crx" gives "C:\". Elsewhere
  // one separator is dropped: "dist//out.crx" leaves "dist/". Backslashes and drive prefixes count
  // under kWindows alone.
  const SplitCase cases[] = {
      {"out.crx", kPosix, {".", "out.crx"}},
      {"dist/out.crx", kPosix, {"dist", "out.crx"}},
      {"/out.crx", kPosix, {"/", "out.crx"}},
      {"/srv/dist/out.crx", kPosix, {"/srv/dist", "out.crx"}},
      {"dist/", kPosix, {"dist", ""}},
      {"/", kPosix, {"/", ""}},
      {"dist//out.crx", kPosix, {"dist/", "out.crx"}},
      {"dist\\out.crx", kPosix, {".", "dist\\out.crx"}},
      {"C:out.crx", kPosix, {".", "C:out.crx"}},
      {"out.crx", kWindows, {".", "out.crx"}},
      {"dist\\out.crx", kWindows, {"dist", "out.crx"}},
      {"dist/out.crx", kWindows, {"dist", "out.crx"}},
      {"C:\\dist\\out.crx", kWindows, {"C:\\dist", "out.crx"}},
      {"C:\\out.crx", kWindows, {"C:\\", "out.crx"}},
      {"C:/out.crx", kWindows, {"C:/", "out.crx"}},
      {"C:out.crx", kWindows, {"C:", "out.crx"}},
      {"\\out.crx", kWindows, {"\\", "out.crx"}},
      {"dist\\", kWindows, {"dist", ""}},
      {"C:\\", kWindows, {"C:\\", ""}},
      {"\\\\host\\share\\out.crx", kWindows, {"\\\\host\\share", "out.crx"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(splitPath(c.path, c.style), c.parts)
        << c.path << (c.style == kWindows ? " (Windows)" : " (POSIX)");
  }
}

// A temporary beside a file is named in the file's folder, for every
// folder splitPath gives, and splits back into that folder and name.
TEST(PathIn, JoinsWhatSplitPathTakesApart) {
  // No separator is added after a root or a bare "C:", since "C:/x" would name the drive's root
  // and not its current folder.
  const SplitCase cases[] = {
      {"out.crx", kPosix, {".", "./.plugseal-t"}},
      {"dist/out.crx", kPosix, {"dist", "dist/.plugseal-t"}},
      {"/out.crx", kPosix, {"/", "/.plugseal-t"}},
      {"out.crx", kWindows, {".", "./.plugseal-t"}},
      {"dist\\out.crx", kWindows, {"dist", "dist/.plugseal-t"}},
      {"C:\\out.crx", kWindows, {"C:\\", "C:\\.plugseal-t"}},
      {"C:out.crx", kWindows, {"C:", "C:.plugseal-t"}},
  };
  for (const SplitCase& c : cases) {
    const PathParts parts = splitPath(c.path, c.style);
    ASSERT_EQ(parts.folder, c.parts.folder) << c.path;
    const std::string temporary = pathIn(parts.folder, ".plugseal-t", c.style);
    EXPECT_EQ(temporary, c.parts.name) << c.path;
    EXPECT_EQ(splitPath(temporary, c.style), (PathParts{parts.folder, ".plugseal-t"})) << c.path;
  }
}

}  // namespace
}  // namespace plugseal::platform
