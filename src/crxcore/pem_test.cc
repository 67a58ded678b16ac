#include "crxcore/pem.h"

#include "crxcore/openssl_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace crxcore {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, DecodesStrictRfc4648) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> out;
  };
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"QQ", std::nullopt},
      {"QQ=", std::nullopt},
      {"Q===", std::nullopt},
      {"QQ==QUJD", std::nullopt},
      {"QU D", std::nullopt},
      {"QUJ-", std::nullopt},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const Case& c : cases) {
    const auto got = decodeBase64(c.in);
    if (c.out) {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, bytes(*c.out)) << c.in;
    } else {
      EXPECT_FALSE(got.has_value()) << c.in;
    }
  }
}

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(encodeBase64(bytes("")), "");
  EXPECT_EQ(encodeBase64(bytes("A")), "QQ==");
  EXPECT_EQ(encodeBase64(bytes("AB")), "QUI=");
  EXPECT_EQ(encodeBase64(bytes("ABC")), "QUJD");
  EXPECT_EQ(encodeBase64(bytes("\xfb\xff\xbf")), "+/+/");
}

TEST(Pem, EncodesInLinesOf64) {
  const std::vector<uint8_t> body(121, 0xAB);
  const std::string pem = encodePem("EC PRIVATE KEY", body);
  EXPECT_EQ(pem.size(), 227u);
  EXPECT_TRUE(pem.starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_TRUE(pem.ends_with("\n-----END EC PRIVATE KEY-----\n"));
  EXPECT_EQ(firstPemBlock(pem), body);
}

TEST(Pem, FindsTheFirstCompleteBlock) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> body;
  };
  const std::string good = "-----BEGIN X-----\nQUJD\n-----END X-----\n";
  const Case cases[] = {
      {"plain", good, "ABC"},
      {"text around", "hello\n" + good + "trailing", "ABC"},
      {"no line feed at end", "-----BEGIN X-----\nQUJD\n-----END X-----", "ABC"},
      {"crlf lines", "-----BEGIN X-----\r\nQUJD\r\n-----END X-----\r\n", "ABC"},
      {"body split over lines", "-----BEGIN X-----\nQU\nJD\n-----END X-----\n", "ABC"},
      {"header lines skipped",
       "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES\n\nQUJD\n-----END X-----\n",
       "ABC"},
      {"empty label", "-----BEGIN -----\nQUJD\n-----END -----\n", "ABC"},
      {"first of two wins", good + "-----BEGIN Y-----\nREVG\n-----END Y-----\n", "ABC"},
      {"unterminated then good", "-----BEGIN Y-----\nREVG\n" + good, "ABC"},
      {"bad base64 then good", "-----BEGIN Y-----\n!!!!\n-----END Y-----\n" + good, "ABC"},
      {"label mismatch then good", "-----BEGIN Y-----\nREVG\n-----END Z-----\n" + good, "ABC"},
      {"begin not at line start", "x-----BEGIN X-----\nQUJD\n-----END X-----\n", std::nullopt},
      {"begin line without dashes", "-----BEGIN X\nQUJD\n-----END X-----\n", std::nullopt},
      {"label mismatch only", "-----BEGIN Y-----\nQUJD\n-----END X-----\n", std::nullopt},
      {"no end", "-----BEGIN X-----\nQUJD\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"begin line with a colon is no header", "-----BEGIN Y-----\n-----BEGIN a:b-----\n" + good,
       "ABC"},
      {"no pem", "just some text\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = firstPemBlock(c.text);
    if (c.body) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, bytes(*c.body)) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name;
    }
  }
}

TEST(Pem, ManyCutOffCandidatesBeforeTheBlock) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "-----BEGIN K-----\nQUJD\n";
  EXPECT_FALSE(firstPemBlock(text).has_value());
  text += "-----BEGIN X-----\nREVG\n-----END X-----\n";
  EXPECT_EQ(firstPemBlock(text), bytes("DEF"));
}

// `openssl ecparam -genkey` writes the curve's parameters before the key.
TEST(Pem, FindsTheKeyBehindLeadingEcParameters) {
  const std::string params =
      "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n";
  const std::string key = "-----BEGIN EC PRIVATE KEY-----\nQUJD\n-----END EC PRIVATE KEY-----\n";
  const std::string other = "-----BEGIN X-----\nREVG\n-----END X-----\n";
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> body;
  } cases[] = {
      {"parameters, then the key", params + key, "ABC"},
      {"text, parameters, a broken block, then the key",
       "x\n" + params + "-----BEGIN Y-----\n!!!!\n-----END Y-----\n" + key, "ABC"},
      {"the key, then parameters", key + params, "ABC"},
      {"another block, then parameters and the key", other + params + key, "DEF"},
      {"parameters twice, then the key", params + params + key,
       "\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"},
      {"parameters alone", params, "\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"},
      {"no block", "text\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = firstKeyPemBlock(c.text);
    if (c.body) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, bytes(*c.body)) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name;
    }
  }
}

TEST(Pem, TellsAPrivateKeyBlockApart) {
  const std::string body = "MHcCAQEE\n";
  const auto block = [&](const std::string& label) {
    return "-----BEGIN " + label + "-----\n" + body + "-----END " + label + "-----\n";
  };
  const struct {
    std::string text;
    bool holds;
  } cases[] = {
      {block("EC PRIVATE KEY"), true},
      {"const pem = `\n" + block("ENCRYPTED PRIVATE KEY") + "`;", true},
      {block("CERTIFICATE") + block("OPENSSH PRIVATE KEY"), true},
      {block("CERTIFICATE"), false},
      {block("PUBLIC KEY"), false},
      {"if (s.startsWith('-----BEGIN PRIVATE KEY-----')) parse(s);", false},
      {"-----BEGIN PRIVATE KEY-----\n" + body, false},  // never completed
  };
  for (const auto& c : cases) EXPECT_EQ(holdsPrivateKeyPem(c.text), c.holds) << c.text;
}

TEST(ClearSecret, OverwritesTheWholeCapacity) {
  std::vector<uint8_t> buffer(100, 0xAB);
  buffer.resize(10);
  const uint8_t* data = buffer.data();
  clearSecret(buffer);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.data(), data);  // the same memory, not a fresh allocation
  EXPECT_TRUE(std::all_of(data, data + 100, [](uint8_t b) { return b == 0; }));

  std::string text(50, 'k');
  { const ClearOnExit clear(text); }
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(std::all_of(text.data(), text.data() + 50, [](char c) { return c == 0; }));
}

}  // namespace
}  // namespace crxcore
