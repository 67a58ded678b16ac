// The archive scan on arbitrary archive bytes. It must never crash, leak or
// hang on them, and whatever it finds must not depend on how it reads:
// from memory or from a file, with one worker or three, it gives the same
// outcome. Every byte goes to the hash exactly once and in order, so the
// digest is SHA-256 of the input; every refusal says why; and an accepted
// archive ends in an end record whose comment reaches its last byte.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "crxverify/archive_scan.h"
#include "crxverify/package_source.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz::check;

uint64_t le(fuzz::ByteView bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

bool endsInEndRecord(fuzz::ByteView archive) {
  for (size_t at = archive.size() < 22 ? 0 : archive.size() - 22 + 1; at-- > 0;) {
    if (le(archive, at, 4) == 0x06054B50 && at + 22 + le(archive, at + 20, 2) == archive.size()) {
      return true;
    }
  }
  return false;
}

struct Scanned {
  std::string outcome;  // the rule broken, or ""
  crxcore::Sha256Digest digest{};
};

Scanned scan(crxverify::PackageSource& source, unsigned threads) {
  crxcore::Sha256 hash;
  const auto scanned = crxverify::scanArchive(source, 0, source.size(), hash,
                                              {.threads = threads, .visitor = {}, .progress = {}});
  check(scanned.has_value(), "reading a whole source does not fail");
  Scanned result;
  if (scanned->broken) {
    check(scanned->broken->Is(crxverify::VerifyBadFormat), "a broken rule is a bad format");
    result.outcome = scanned->broken->message();
    check(!result.outcome.empty(), "a refusal says why");
  }
  result.digest = hash.finish();
  return result;
}

std::string fileOf(fuzz::ByteView bytes) {
  const std::string path = "/tmp/archive-scan-fuzz-" + std::to_string(::getpid()) + ".zip";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  check(file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
            std::fclose(file) == 0,
        "the input is written to a file");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::ByteView archive(data, size);
  const auto memory = crxverify::memorySource(archive);
  const Scanned one = scan(*memory, 1);
  check(fuzz::equalBytes(one.digest, fuzz::sha256(archive)), "every byte is hashed once, in order");
  check(!one.outcome.empty() || endsInEndRecord(archive),
        "an accepted archive ends in an end record");
  const Scanned three = scan(*memory, 3);
  check(three.outcome == one.outcome, "the outcome does not depend on the threads");
  const std::string path = fileOf(archive);
  auto file = crxverify::openPackageFile(path);
  check(file.has_value() && file->source, "the file opens for reading by position");
  const Scanned fromFile = scan(*file->source, 2);
  std::remove(path.c_str());
  check(fromFile.outcome == one.outcome && fromFile.digest == one.digest,
        "a file gives what memory gives");
  return 0;
}
