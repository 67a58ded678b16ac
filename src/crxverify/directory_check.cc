#include "crxverify/directory_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "crxverify/zip_structure.h"

namespace crxverify::zip {
namespace {

namespace format = crxcore::zip;

constexpr uint64_t kMaxInflateRatio = 1100;

// Flags that say the data or the directory is encrypted.
constexpr uint16_t kEncryptionFlags = format::kEncryptedFlag | 0x0040 | 0x2000;

bool isFolder(std::string_view name) { return name.ends_with('/'); }

Result<void> checkEntry(const CentralEntry& entry) {
  if (isUnsafeName(entry.name)) return badEntry(entry.name, "的名字不安全");
  if ((entry.flags & kEncryptionFlags) != 0) return badEntry(entry.name, "已加密");
  if (entry.method != format::kStored && entry.method != format::kDeflate) {
    return badEntry(entry.name, "的压缩方式不支持");
  }
  if (isFolder(entry.name) && entry.size != 0) return badEntry(entry.name, "是目录，却有内容");
  if (entry.method == format::kStored && entry.size != entry.compressedSize) {
    return badEntry(entry.name, "的大小不符");
  }
  // DEFLATE cannot expand data more than about 1032 times: a bigger size is
  // a lie, refused before anything is set aside for it.
  if (entry.method == format::kDeflate && entry.size / kMaxInflateRatio > entry.compressedSize) {
    return badEntry(entry.name, "的大小不可能");
  }
  return {};
}

// The names in byte order; the first that repeats, or that another name has
// as its folder.
Result<void> checkNames(std::vector<std::string_view> names) {
  std::ranges::sort(names);
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (names[i] == names[i + 1]) return badEntry(names[i], "出现了不止一次");
  }
  for (const std::string_view name : names) {
    if (isFolder(name)) continue;
    const std::string below = std::string(name) + "/";
    const auto after = std::ranges::lower_bound(names, below);
    if (after != names.end() && after->starts_with(below)) {
      return badEntry(name, "与 \"" + std::string(*after) + "\" 冲突：一个是文件，另一个在它下面");
    }
  }
  return {};
}

}  // namespace

bool isUnsafeName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return true;
  const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  if (letter && name.size() >= 2 && name[1] == ':') return true;  // a drive, as in C:
  // A folder entry ends in "/", which leaves one empty element at its end.
  const std::string_view path = isFolder(name) ? name.substr(0, name.size() - 1) : name;
  for (size_t start = 0; start <= path.size();) {
    const size_t end = path.find_first_of("/\\", start);
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

Result<void> checkDirectory(crxcore::ByteView directory, uint64_t entryCount) {
  // Every header takes its fixed part at least, so a count the directory
  // cannot hold is refused before anything is set aside for it.
  if (entryCount > directory.size() / format::kCentralHeaderFixedSize) {
    return badArchive("中央目录大小不符");
  }
  std::vector<std::string_view> names;
  names.reserve(static_cast<size_t>(entryCount));
  size_t at = 0;
  for (uint64_t i = 0; i < entryCount; ++i) {
    size_t length = 0;
    const std::optional<CentralEntry> entry = readCentralEntry(directory.subspan(at), length);
    if (!entry) return badArchive("中央目录第 " + std::to_string(i + 1) + " 项无效");
    if (auto checked = checkEntry(*entry); !checked) return checked;
    names.push_back(entry->name);
    at += length;
  }
  if (at != directory.size()) return badArchive("中央目录大小不符");
  return checkNames(std::move(names));
}

}  // namespace crxverify::zip
