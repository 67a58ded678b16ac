// A program of another project that uses the installed crxverify library:
// verifies the package named on its command line.

#include <crxverify/crxverify.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> package{std::istreambuf_iterator<char>(in), {}};
  const crxverify::VerifyReport report = crxverify::VerifyPackage(package);
  std::printf("%s %s\n", report.ExtensionID.c_str(), report.Message.c_str());
  return report.OK() ? 0 : 1;
}
