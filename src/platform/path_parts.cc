#include "platform/path_parts.h"

namespace plugseal::platform {
namespace {

std::string_view separatorsOf(PathStyle style) {
  return style == PathStyle::kWindows ? "/\\" : "/";
}

// The length of a drive in front of `path` ("C:"), 0 when there is none.
size_t driveLength(std::string_view path, PathStyle style) {
  const bool letter =
      !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return style == PathStyle::kWindows && letter && path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

}  // namespace

PathParts splitPath(std::string_view path, PathStyle style) {
  const size_t drive = driveLength(path, style);
  const size_t separator = path.find_last_of(separatorsOf(style));
  if (separator == std::string_view::npos || separator < drive) {
    return {drive > 0 ? std::string(path.substr(0, drive)) : ".", std::string(path.substr(drive))};
  }
  // The separator right after the drive, or at the start, is the root's own.
  const size_t folderEnd = separator == drive ? separator + 1 : separator;
  return {std::string(path.substr(0, folderEnd)), std::string(path.substr(separator + 1))};
}

std::string pathIn(std::string_view folder, std::string_view name, PathStyle style) {
  std::string path(folder);
  const bool bareDrive = !folder.empty() && driveLength(folder, style) == folder.size();
  if (!folder.empty() && !bareDrive &&
      separatorsOf(style).find(folder.back()) == std::string_view::npos) {
    path += '/';
  }
  path += name;
  return path;
}

}  // namespace plugseal::platform
