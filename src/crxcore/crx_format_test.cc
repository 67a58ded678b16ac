/*
 * Holds each function of the package format against bytes written out by hand or put together by
 * the crxtest builders, so that an error shared by writer and reader still shows. Most tests walk
 * a table of named cases and print the name when one fails. Packages for the preamble and split
 * tests come from crxtest::package, and are then cut short or patched to reach one error at a
 * time.
 */
#include "crxcore/crx_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/crx_builder.h"

namespace crxcore {
namespace {

using crxtest::text;

// Literals with zero bytes inside are passed as a string_view with an explicit length; without it
// the text would end at the first zero.
Bytes bytesOf(std::string_view s) { return text(s); }

Bytes digestBytes(const Sha256Digest& digest) { return {digest.begin(), digest.end()}; }

// Each expected input starts with 20 fixed bytes: 15 of text, the zero byte and the 4-byte length.
// The first case adds 4 signed bytes and 2 of archive, hence 26. The last one signs 0x0102 bytes,
// so its length field reads 02 01 00 00 and a swapped byte order would show.
TEST(SigningInput, IsThePrefixTheLengthTheSignedDataAndTheArchive) {
  const struct {
    const char* name;
    Bytes signedHeaderData;
    std::vector<Bytes> archivePieces;
    Bytes input;  // what is hashed, written out byte by byte
  } cases[] = {
      {"small header, archive in one piece",
       {0x0A, 0x02, 0xAB, 0xCD},
       {bytesOf("PK")},
       bytesOf(std::string_view("CRX3 SignedData\0\x04\0\0\0\x0A\x02\xAB\xCDPK", 26))},
      {"archive in pieces",
       {0x0A, 0x00},
       {bytesOf("P"), {}, bytesOf("K\x05")},
       bytesOf(std::string_view("CRX3 SignedData\0\x02\0\0\0\x0A\x00PK\x05", 25))},
      {"nothing signed, no archive",
       {},
       {},
       bytesOf(std::string_view("CRX3 SignedData\0\0\0\0\0", 20))},
      {"a length of two bytes",
       Bytes(0x0102, 0x11),
       {bytesOf("PK")},
       crxtest::join({bytesOf(std::string_view("CRX3 SignedData\0\x02\x01\0\0", 20)),
                      Bytes(0x0102, 0x11), bytesOf("PK")})},
  };
  for (const auto& c : cases) {
    // These are views into the vectors of `c`, which outlive both hashes below.
    const std::vector<ByteView> pieces(c.archivePieces.begin(), c.archivePieces.end());
    const Bytes expected = crxtest::sha256(c.input);
    EXPECT_EQ(digestBytes(signingInputDigest(c.signedHeaderData, pieces)), expected) << c.name;

    // The same digest by the other route: the hash already holds everything before the archive,
    // and the pieces follow one by one. Both routes must agree for an archive signed while it is
    // written to verify later.
    Sha256 hash = signingInputHash(c.signedHeaderData);
    for (ByteView piece : pieces) hash.update(piece);
    EXPECT_EQ(digestBytes(hash.finish()), expected) << c.name;
  }
}

// 0x1A is field 3 with wire type 2 (3 << 3 | 2), and 0x0A and 0x12 are fields 1 and 2 of the same
// type. The outer length 7 is 2 + 2 for the key and 2 + 1 for the signature.
TEST(EcdsaProofField, IsFieldThreeHoldingTheKeyThenTheSignature) {
  EXPECT_EQ(ecdsaProofField(Bytes{0x01, 0x02}, Bytes{0x03}),
            (Bytes{0x1A, 0x07, 0x0A, 0x02, 0x01, 0x02, 0x12, 0x01, 0x03}));
  // Empty values are still written, each as a tag and a zero length, which makes the outer length
  // 4.
  EXPECT_EQ(ecdsaProofField(Bytes{}, Bytes{}), (Bytes{0x1A, 0x04, 0x0A, 0x00, 0x12, 0x00}));
  // A P-256 key DER of 91 bytes and a signature of 71: lengths of one byte.
  const Bytes key(91, 0x30);
  // The outer length is 2 + 91 + 2 + 71 = 166, above 127, so it takes two varint bytes (A6 01)
  // although both inner lengths take one.
  const Bytes signature(71, 0x31);
  EXPECT_EQ(ecdsaProofField(key, signature), crxtest::field(3, crxtest::proof(key, signature)));
}

TEST(PackageHead, IsThePreambleThenTheHeaderPartsJoined) {
  EXPECT_EQ(packageHead({bytesOf("ab"), bytesOf("c")}),
            bytesOf(std::string_view("Cr24\x03\0\0\0\x03\0\0\0abc", 15)));
  EXPECT_EQ(packageHead({}), bytesOf(std::string_view("Cr24\x03\0\0\0\0\0\0\0", 12)));
  // 0x010203 bytes give the length field 03 02 01 00, whose differing bytes reveal a wrong order
  // or a length cut to fewer bytes.
  const Bytes header(0x010203, 0x55);
  const Bytes head = packageHead({header});
  EXPECT_EQ(head, crxtest::package(header, {}));
}

TEST(CheckPreamble, RefusesABadPreambleAsABadHeader) {
  const Bytes header = bytesOf("header");
  const Bytes good = crxtest::package(header, {});
  // Overwrites bytes 8 to 11, the header length, in a copy of `good`; the magic, the version and
  // the header itself stay valid, so only the length can be at fault.
  const auto withLength = [&](uint32_t length) {
    Bytes head = good;
    const Bytes le = crxtest::le32(length);
    std::copy(le.begin(), le.end(), head.begin() + 8);
    return head;
  };
  Bytes wrongMagic = good;
  wrongMagic[3] = '5';
  // The good head is 12 + 6 = 18 bytes. Lengths of 7 and 5 disagree with it and are refused even
  // though 100 archive bytes follow: the head must match its length exactly, and archive bytes
  // never make up for a missing one.
  const struct {
    const char* name;
    Bytes head;
    uint64_t archiveSize;
    std::optional<std::string> message;  // nullopt: the header length is read
  } cases[] = {
      {"good", good, 1, std::nullopt},
      {"11 bytes", Bytes(good.begin(), good.begin() + 11), 100, "不是有效的 crx3 文件"},
      {"wrong magic", wrongMagic, 1, "不是有效的 crx3 文件"},
      {"version 2", crxtest::package(header, {}, 2), 1, "仅支持 crx3"},
      {"version 4", crxtest::package(header, {}, 4), 1, "仅支持 crx3"},
      {"header length 0", withLength(0), 100, "crx 头长度非法"},
      {"no archive byte", good, 0, "crx 头长度非法"},
      {"header beyond the end", withLength(0xFFFFFFFF), 100, "crx 头长度非法"},
      {"head shorter than its header", withLength(header.size() + 1), 100, "crx 头长度非法"},
      {"head longer than its header", withLength(header.size() - 1), 100, "crx 头长度非法"},
  };
  for (const auto& c : cases) {
    const Result<uint32_t> length = checkPreamble(c.head, c.archiveSize);
    if (!c.message) {
      // ASSERT leaves the test here on failure, so the result is not dereferenced below without a
      // value.
      ASSERT_TRUE(length.has_value()) << c.name << ": " << length.error().message();
      EXPECT_EQ(*length, header.size()) << c.name;
      continue;
    }
    ASSERT_FALSE(length.has_value()) << c.name;
    EXPECT_EQ(length.error().message(), *c.message) << c.name;
    EXPECT_TRUE(length.error().Is(crxverify::VerifyBadHeader)) << c.name;
  }
}

// The preamble alone, as a reader sees it before it reads the header.
TEST(CheckPreamble, OfAPackageByItsSize) {
  const Bytes preamble = crxtest::package(bytesOf("xyz"), {}, 3);
  // 16 is the smallest size that passes: 12 bytes of preamble, 3 of header and 1 of archive. With
  // 15 the last case below fails. A failure would read as 0, which is no valid length.
  EXPECT_EQ(checkPreambleOf(preamble, 16).value_or(0), 3u);
  // The first two cases differ in what is short: the stated package size in one, the bytes at hand
  // in the other. Either is enough for refusal.
  const struct {
    const char* name;
    ByteView preamble;
    uint64_t packageSize;
    std::string message;
  } cases[] = {
      {"package of 11 bytes", preamble, 11, "不是有效的 crx3 文件"},
      {"preamble of 11 bytes", ByteView(preamble).first(11), 100, "不是有效的 crx3 文件"},
      {"no archive byte", preamble, 15, "crx 头长度非法"},
  };
  for (const auto& c : cases) {
    const Result<uint32_t> length = checkPreambleOf(c.preamble, c.packageSize);
    ASSERT_FALSE(length.has_value()) << c.name;
    EXPECT_EQ(length.error().message(), c.message) << c.name;
    EXPECT_TRUE(length.error().Is(crxverify::VerifyBadHeader)) << c.name;
  }
}

// The package has 12 + 3 + 3 = 18 bytes, so the head ends at 15. Cut to 14 bytes, the header would
// run past the end, and at 5 bytes there is no length to read; in both cases everything becomes
// the head and the archive is empty.
TEST(SplitAtArchive, SplitsWhereTheHeaderLengthSays) {
  const Bytes package = crxtest::package(bytesOf("hdr"), bytesOf("zip"));
  const struct {
    const char* name;
    Bytes package;
    size_t headSize;
  } cases[] = {
      {"a package", package, 15},
      {"no archive byte", Bytes(package.begin(), package.begin() + 15), 15},
      {"header beyond the end", Bytes(package.begin(), package.begin() + 14), 14},
      {"shorter than a preamble", Bytes(package.begin(), package.begin() + 5), 5},
  };
  for (const auto& c : cases) {
    const auto [head, archive] = splitAtArchive(c.package);
    // Comparing the pointers shows that the head is a view of the package itself and not a copy.
    EXPECT_EQ(head.data(), c.package.data()) << c.name;
    EXPECT_EQ(head.size(), c.headSize) << c.name;
    EXPECT_EQ(archive.size(), c.package.size() - c.headSize) << c.name;
  }
}

TEST(IsDeveloperKeyHash, WhenTheKeyHashBeginsWithTheFullCrxId) {
  Bytes keyHash(32);
  // Every byte of the hash differs from the others, so a comparison at a wrong offset cannot match
  // by chance.
  for (size_t i = 0; i < keyHash.size(); ++i) keyHash[i] = static_cast<uint8_t>(i);
  const Bytes crxID(keyHash.begin(), keyHash.begin() + 16);
  Bytes lastDiffers = crxID;
  // Changes 0x0F to 0x0E in the last byte, which a comparison stopping one byte early would miss.
  lastDiffers.back() ^= 1;
  // The IDs of 15 and 17 bytes agree with the hash as far as they go, yet are refused for their
  // size. Without that check an empty ID would match every key.
  const struct {
    const char* name;
    Bytes crxID;
    bool developer;
  } cases[] = {
      {"the first 16 bytes", crxID, true},
      {"the last byte differs", lastDiffers, false},
      {"15 bytes", Bytes(crxID.begin(), crxID.end() - 1), false},
      {"17 bytes", Bytes(keyHash.begin(), keyHash.begin() + 17), false},
      {"no crx_id", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isDeveloperKeyHash(keyHash, c.crxID), c.developer) << c.name;
  }
}

// The first byte, 0xba, gives "lk": 11 is the letter l and 10 the letter k.
TEST(ExtensionId, IsTheSha256PrefixInLetters) {
  // SHA-256("abc") begins ba 78 16 bf 8f 01 cf ea 41 41 40 de 5d ae 22 23.
  EXPECT_EQ(extensionIDOf(asBytes("abc")), "lkhibglpipabmpokebebeanofnkocccd");
  const CrxID id = crxIDOf(asBytes("abc"));
  EXPECT_EQ(Bytes(id.begin(), id.end()), (Bytes{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                                                0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23}));
}

}  // namespace
}  // namespace crxcore
