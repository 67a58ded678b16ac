#include "pack/package_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crxcore/bytes.h"
#include "pack/crx3.h"
#include "pack/keys.h"
#include "tests/support/temp_dir.h"

namespace plugseal::pack {

using platform::OutputFile;
using platform::temporaryDirectory;
using platform::writeFiles;
using zip::ArchiveSink;
using zip::SinkOptions;

namespace {

using testing_support::TempDir;

// A P-256 publisher proof of the usual size takes the field's tag and
// length, the key's and the signature's.
TEST(UsualHeadSizes, AddThePublisherProofWhenThereIsOne) {
  const Result<DeveloperKey> key = DeveloperKey::generate();
  ASSERT_TRUE(key.has_value());
  const Bytes der = *key->publicKeyDer();
  const size_t developer = headSize(der, kUsualSignatureSize);
  EXPECT_EQ(usualHeadSizes(der, false), (HeadSizes{developer, developer}));
  EXPECT_EQ(usualHeadSizes(der, true),
            (HeadSizes{developer, developer + 3 + 2 + 91 + 2 + kUsualSignatureSize}));
}

// Room for the whole head is left in front of the archive where its file
// can become the package: a package replaced through a rename. What is
// written in place (a device) gets its archive from memory, with no room.
TEST(PackageFile, LeavesRoomWhereTheArchiveCanBecomeThePackage) {
  const TempDir dir;
  const HeadSizes usual{300, 420};
  const SinkOptions replaced = PackageFile(dir / "out.crx", usual).sinkOptions();
  EXPECT_EQ(replaced.headRoom, 420u);
  EXPECT_EQ(replaced.memoryLimit, 0u);
  EXPECT_TRUE(replaced.writeBackEarly);
  EXPECT_EQ(replaced.spillDirs, (std::vector<std::string>{dir.path(), temporaryDirectory()}));
  EXPECT_EQ(replaced.outputPath, dir / "out.crx");

  const SinkOptions device = PackageFile("/dev/null", usual).sinkOptions();
  EXPECT_EQ(device.headRoom, 0u);
  EXPECT_EQ(device.memoryLimit, SinkOptions().memoryLimit);
  EXPECT_FALSE(device.writeBackEarly);
  EXPECT_EQ(device.spillDirs, std::vector<std::string>{temporaryDirectory()});
}

// An archive made with the package file's options, holding `text`.
ArchiveSink archiveOf(const PackageFile& package, const std::string& text) {
  ArchiveSink archive(package.sinkOptions());
  EXPECT_TRUE(archive.write(crxcore::asBytes(text)).has_value());
  EXPECT_TRUE(archive.close().has_value());
  return archive;
}

struct HeadCase {
  std::string head;
  bool inPlace;
};

// The head is signed for the room left; one exactly as large as the room
// makes the archive's file the package, with no copy. A head of another
// size, shorter or longer, is written with a copy of the archive, and the
// old file stays as it was until the new one is complete.
TEST(PackageFile, TheArchiveBecomesThePackageWhereTheHeadFillsTheRoom) {
  const TempDir dir;
  const std::string path = dir / "out.crx";
  const PackageFile package(path, HeadSizes{3, 4});
  const HeadCase cases[] = {{"HEAD", true}, {"LONGER HEAD", false}, {"HD", false}};
  for (const HeadCase& c : cases) {
    testing_support::writeText(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    const ArchiveSink archive = archiveOf(package, "the archive");
    EXPECT_EQ(package.wantedHeadSizes(archive), (HeadSizes{3, 4}));

    const OutputFile output = package.output(crxcore::asBytes(c.head), archive);
    EXPECT_EQ(output.tailInPlace, c.inPlace) << c.head;
    ASSERT_TRUE(writeFiles({&output, 1}).has_value()) << c.head;

    EXPECT_EQ(testing_support::readText(path), c.head + "the archive");
    struct stat written {
    }, tail{};
    ASSERT_EQ(::stat(path.c_str(), &written), 0);
    ASSERT_EQ(::fstat(archive.file().fd, &tail), 0);
    EXPECT_EQ(written.st_ino == tail.st_ino, c.inPlace) << c.head;
    EXPECT_EQ(written.st_mode & 0777, 0604u) << "the old file's bits";
  }
  EXPECT_EQ(testing_support::namesIn(dir.path()), std::vector<std::string>{"out.crx"});
}

// An archive held in memory left no room: any head size does, and the
// package is the head and the archive's pieces, copied.
TEST(PackageFile, AnArchiveInMemoryIsCopiedBehindAnyHead) {
  const PackageFile package("/dev/null", HeadSizes{3, 4});
  const ArchiveSink archive = archiveOf(package, "the archive");
  EXPECT_EQ(package.wantedHeadSizes(archive), std::nullopt);
  const OutputFile output = package.output(crxcore::asBytes("HEAD"), archive);
  EXPECT_FALSE(output.tailInPlace);
  std::string contents;
  for (const platform::OutputPart& part : output.parts) {
    const ByteView bytes = std::get<ByteView>(part);
    contents.append(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(contents, "HEADthe archive");
}

}  // namespace
}  // namespace plugseal::pack
