#ifndef PLATFORM_PATH_PARTS_H_
#define PLATFORM_PATH_PARTS_H_

#include <string>
#include <string_view>

namespace plugseal::platform {

// How a system separates the folders of a path: "/" alone, or also "\"
// and a drive letter in front ("C:").
enum class PathStyle { kPosix, kWindows };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::kPosix;
#endif

// A path as the folder it lies in and its name there. The folder never
// ends in a separator, except where it is a root ("/", "C:\") and the
// separator is what makes it one; it is "." for a bare name and the drive
// ("C:") for a name relative to a drive's current folder. A path that ends
// in a separator has an empty name.
struct PathParts {
  std::string folder;
  std::string name;
  friend bool operator==(const PathParts&, const PathParts&) = default;
};
PathParts splitPath(std::string_view path, PathStyle style = kNativePathStyle);

// The path of `name` in `folder`, as splitPath takes it apart: a separator
// between the two unless the folder ends in one or is a bare drive.
std::string pathIn(std::string_view folder, std::string_view name,
                   PathStyle style = kNativePathStyle);

}  // namespace plugseal::platform

#endif  // PLATFORM_PATH_PARTS_H_
