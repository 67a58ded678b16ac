/*
 * Feeds a map of files through a ZipBuilder into an ArchiveSink, then joins the sink's pieces into
 * one byte vector. The pieces are read only after finish() has succeeded; its error is what the
 * caller gets otherwise.
 */
#include "tests/support/build_zip.h"

#include <algorithm>
#include <vector>

#include "zip/archive_sink.h"

namespace testing_support {

using plugseal::Bytes;
using plugseal::ByteView;
using plugseal::Result;
using plugseal::zip::ArchiveSink;
using plugseal::zip::Buffer;
using plugseal::zip::kZipPartBytes;
using plugseal::zip::SinkOptions;
using plugseal::zip::ZipBuilder;
using plugseal::zip::ZipOptions;

Result<Bytes> buildZip(const ZipFiles& files, const ZipOptions& options) {
  std::vector<const ZipFiles::value_type*> sorted;
  sorted.reserve(files.size());
  for (const auto& file : files) sorted.push_back(&file);
  // An unordered map has no fixed iteration order, so without this sort equal maps could give
  // different bytes. Pointers are sorted to leave the contents uncopied.
  std::ranges::sort(sorted, {}, [](const auto* file) -> const std::string& { return file->first; });
  ArchiveSink sink(SinkOptions{});
  ZipBuilder builder(sink, options);
  const auto copied = [&](ByteView bytes) {
    Buffer buffer = builder.buffer(bytes.size());
    std::ranges::copy(bytes, buffer.data.get());
    buffer.size = bytes.size();
    return buffer;
  };
  for (const auto* file : sorted) {
    const ByteView contents = file->second;
    if (contents.size() <= kZipPartBytes) {
      builder.add(file->first, copied(contents));
      continue;
    }
    builder.startEntry(file->first);
    // The last part takes what is left: contents of two full parts and one byte go in as full,
    // full, 1.
    for (size_t at = 0; at < contents.size(); at += kZipPartBytes) {
      builder.addPart(copied(contents.subspan(at, std::min(kZipPartBytes, contents.size() - at))));
    }
    builder.endEntry();
  }
  if (auto finished = builder.finish(); !finished) return finished.error();
  Bytes whole;
  whole.reserve(sink.size());
  for (const ByteView piece : sink.pieces()) whole.insert(whole.end(), piece.begin(), piece.end());
  return whole;
}

}  // namespace testing_support
