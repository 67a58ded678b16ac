// checkZipArchive on arbitrary bytes: it must never crash, leak or hang on
// them (a size an entry cannot have is refused before memory is set aside
// for it), every refusal must say why, and an accepted archive must end in
// an end record whose comment reaches exactly to the last byte.

#include "crxverify/zip_check.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz::check;

uint64_t le(fuzz::ByteView bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

// True when an end record stands somewhere with a comment that reaches
// exactly to the last byte. There may be several signatures; any one that
// fits will do.
bool endsInEndRecord(fuzz::ByteView archive) {
  for (size_t at = archive.size() < 22 ? 0 : archive.size() - 22 + 1; at-- > 0;) {
    if (le(archive, at, 4) == 0x06054B50 && at + 22 + le(archive, at + 20, 2) == archive.size()) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::ByteView archive(data, size);
  const auto checked = crxverify::checkZipArchive(archive);
  if (!checked) {
    check(!checked.error().message().empty(), "a refusal says why");
    return 0;
  }
  check(endsInEndRecord(archive), "an accepted archive ends in an end record");
  return 0;
}
