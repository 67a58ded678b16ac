// Reads back and appends to a package whose header holds FIELDS fields, to
// show that the header reader works in time and memory linear in the size.
//
//   bench_header_bounds FIELDS
//
// The header holds FIELDS-1 proofs (field 3, each with a key and a
// signature of a few bytes) and one signed header data. Prints the time of
// ParseHeader and of AppendPublisherProof and the peak resident memory.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crxcore/crx_format.h"
#include "crxcore/ec_key.h"
#include "crxcore/pem.h"
#include "crxverify/crxverify.h"

namespace {

using crxverify::Bytes;

Bytes packageWithFields(size_t fields) {
  const Bytes proof = crxcore::ecdsaProofField(Bytes(8, 0x11), Bytes(8, 0x22));
  Bytes header;
  for (size_t i = 1; i < fields; ++i) crxcore::appendBytes(header, proof);
  const Bytes signedData = crxcore::pbField(crxcore::kCrxIDField, Bytes(16, 0x33));
  Bytes package =
      crxcore::packageHead({header, crxcore::pbField(crxcore::kSignedHeaderDataField, signedData)});
  package.insert(package.end(), 1000, 0x44);  // the archive
  return package;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t fields = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const Bytes package = packageWithFields(fields);
  const crxverify::ByteView header(package.data() + crxcore::kPreambleSize,
                                   package.size() - crxcore::kPreambleSize - 1000);

  auto start = std::chrono::steady_clock::now();
  const auto parsed = crxverify::ParseHeader(header);
  const double parseSeconds = secondsSince(start);
  if (!parsed) return std::fprintf(stderr, "%s\n", parsed.error().message().c_str()), 1;

  auto key = crxcore::EcKey::generate();
  const std::string pem = crxcore::encodePem("EC PRIVATE KEY", *key->sec1Der());
  const auto signer =
      crxverify::NewSigner({reinterpret_cast<const uint8_t*>(pem.data()), pem.size()});
  start = std::chrono::steady_clock::now();
  const auto appended = signer->AppendPublisherProof(package);
  const double appendSeconds = secondsSince(start);
  if (!appended) return std::fprintf(stderr, "%s\n", appended.error().message().c_str()), 1;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "fields=%zu header_bytes=%zu proofs=%zu parse_s=%.3f append_s=%.3f peak_rss_mib=%.1f\n",
      fields, header.size(), parsed->Proofs.size(), parseSeconds, appendSeconds,
      usage.ru_maxrss / 1024.0);
  return 0;
}
