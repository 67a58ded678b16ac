// What folder.h offers alike on every system, over the steps of a Folder.

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/folder.h"

namespace plugseal::platform {
namespace {

// How deep a tree goes between two folders kept open on the way down: the
// way back up re-enters at most this many from the nearest one, and a tree
// of any depth holds few descriptors.
constexpr size_t kKeptOpenEvery = 64;

// One folder on the way down from the top of the tree being removed.
struct Level {
  std::string name;                // in the folder above
  FileIdentity identity;           // which folder it was when entered
  std::vector<std::string> names;  // its entries not yet removed or entered, last first
  // The folder itself while a folder below it is emptied, on every
  // kKeptOpenEvery-th level.
  std::optional<Folder> kept;
};

// The entries of `folder`, for a Level.
std::optional<std::vector<std::string>> entriesOf(const Folder& folder) {
  std::optional<std::vector<std::string>> names = folder.names();
  if (names) std::ranges::reverse(*names);
  return names;
}

// The folder of the last level: the one kept open there, or else entered
// again from the nearest folder kept open above it; nullopt (errno set,
// EBUSY where a folder on the way is not the one entered before) when it
// cannot be.
std::optional<Folder> reenter(const Folder& top, std::vector<Level>& levels) {
  if (std::optional<Folder>& kept = levels.back().kept) return std::exchange(kept, std::nullopt);
  size_t from = levels.size();
  while (from > 0 && !levels[from - 1].kept) --from;
  const Folder* at = from > 0 ? &*levels[from - 1].kept : &top;
  std::optional<Folder> entered;
  for (size_t i = from; i < levels.size(); ++i) {
    std::optional<Folder> next = at->enter(levels[i].name);
    if (!next) return std::nullopt;
    if (next->identity() != levels[i].identity) {
      errno = EBUSY;  // moved away meanwhile: what is left stays
      return std::nullopt;
    }
    entered = std::move(next);
    at = &*entered;
  }
  return entered;
}

}  // namespace

// Depth first, each level's names listed once. The way back up enters the
// folders again from above, each checked to be the folder that was entered
// before, so that no step is taken through "..", which Windows lacks.
bool removeTree(const Folder& parent, std::string_view name) {
  std::optional<Folder> current = parent.enter(name);
  if (!current) return false;
  std::optional<std::vector<std::string>> names = entriesOf(*current);
  if (!names) return false;
  std::vector<Level> levels;
  levels.push_back({std::string(name), current->identity(), std::move(*names), std::nullopt});
  for (;;) {
    Level& level = levels.back();
    if (!level.names.empty()) {
      std::string entry = std::move(level.names.back());
      level.names.pop_back();
      if (current->removeFile(entry)) continue;
      std::optional<Folder> child = current->enter(entry);
      if (!child || !(names = entriesOf(*child))) return false;
      if (levels.size() % kKeptOpenEvery == 0) level.kept = std::move(current);
      levels.push_back({std::move(entry), child->identity(), std::move(*names), std::nullopt});
      current = std::move(child);
      continue;
    }
    const std::string emptied = std::move(level.name);
    current.reset();  // closed before it goes
    levels.pop_back();
    if (levels.empty()) return parent.removeFolder(emptied);
    current = reenter(parent, levels);
    if (!current || !current->removeFolder(emptied)) return false;
  }
}

}  // namespace plugseal::platform
