/*
 * Walks an archive's entries in the reader's order and stops at the first failure. Each entry
 * passes the cheap tests of name, flags and method before its data is fetched, matched with its
 * descriptor and inflated.
 */
#include "crxverify/zip_check.h"

#include <string_view>

#include "crxcore/zip_reader.h"

namespace crxverify {
namespace {

using crxcore::ByteView;
using crxcore::zip::badEntry;
using crxcore::zip::CentralEntry;
namespace zip = crxcore::zip;

bool isUnsafeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  if (letter && name.size() >= 2 && name[1] == ':') return true;  // a drive, as in C:
  // Both slashes separate elements, and only a whole element counts: "a/../../x" is refused at its
  // second element, while "a..b" passes. A trailing slash leaves start == size, which substr
  // allows.
  for (size_t start = 0; start <= name.size();) {
    const size_t end = name.find_first_of("/\\", start);
    const std::string_view element = name.substr(start, end - start);
    if (element == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

Result<void> checkEntry(const zip::EntryReader& reader, const CentralEntry& entry) {
  if (isUnsafeName(entry.name)) return badEntry(entry.name, "的名字不安全");
  if ((entry.flags & zip::kEncryptedFlag) != 0) return badEntry(entry.name, "已加密");
  if (entry.method != zip::kStored && entry.method != zip::kDeflate)
    return badEntry(entry.name, "的压缩方式不支持");
  const auto data = reader.data(entry);
  if (!data) return data.error();
  if ((entry.flags & zip::kDataDescriptorFlag) != 0 && !reader.descriptorMatches(entry, *data)) {
    return badEntry(entry.name, "的数据描述符不符");
  }
  // The contents are dropped; inflating serves only to show that the data decodes as recorded.
  const auto contents = zip::inflateEntry(entry, *data);
  if (!contents) return contents.error();
  return {};
}

}  // namespace

Result<void> checkZipArchive(ByteView archive) {
  auto reader = zip::EntryReader::open(archive);
  if (!reader) return reader.error();
  for (;;) {
    const auto entry = reader->next();
    if (!entry) return entry.error();
    // A result without an entry marks the end of the directory, unlike a failed result above.
    if (!*entry) return {};
    if (auto checked = checkEntry(*reader, **entry); !checked) return checked;
  }
}

}  // namespace crxverify
