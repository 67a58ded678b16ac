// What folder.h offers alike on every system, over the steps of a Folder.

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/folder.h"

namespace plugseal::platform {
namespace {

// One folder on the way down from the top of the tree being removed.
struct Level {
  std::string name;                // in the folder above
  FileIdentity identity;           // which folder it was when entered
  std::vector<std::string> names;  // its entries not yet removed or entered
};

// The entries of `folder`, for a Level: the last one is taken first.
std::optional<std::vector<std::string>> entriesOf(const Folder& folder) {
  std::optional<std::vector<std::string>> names = folder.names();
  if (names) std::ranges::reverse(*names);
  return names;
}

}  // namespace

// Depth first, holding only the folder being emptied (and its parent for a
// moment): each level's names are listed once, and the way back up goes
// through "..", checked against the folder that was entered from there.
bool removeTree(const Folder& parent, std::string_view name) {
  std::optional<Folder> current = parent.enter(name);
  if (!current) return false;
  std::optional<std::vector<std::string>> names = entriesOf(*current);
  if (!names) return false;
  std::vector<Level> levels;
  levels.push_back({std::string(name), current->identity(), std::move(*names)});
  for (;;) {
    Level& level = levels.back();
    if (!level.names.empty()) {
      std::string entry = std::move(level.names.back());
      level.names.pop_back();
      if (current->removeFile(entry)) continue;
      std::optional<Folder> child = current->enter(entry);
      if (!child || !(names = entriesOf(*child))) return false;
      levels.push_back({std::move(entry), child->identity(), std::move(*names)});
      current = std::move(child);
      continue;
    }
    if (levels.size() == 1) {
      current.reset();
      return parent.removeFolder(level.name);
    }
    std::optional<Folder> up = current->parent();
    if (!up || up->identity() != levels[levels.size() - 2].identity) {
      if (up) errno = EBUSY;  // moved away meanwhile: what is left stays
      return false;
    }
    current = std::move(up);  // the folder left closed before it goes
    if (!current->removeFolder(level.name)) return false;
    levels.pop_back();
  }
}

}  // namespace plugseal::platform
