/*
 * Checks the manifest's text, the URL rule and the version rule against tables of inputs with
 * their exact messages. Each test walks its table in one loop that a failed expectation does not
 * end, so one run shows every row that fails. No file is read: m.json is only a name for the
 * messages.
 */
#include "pack/update_manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace plugseal::pack {
namespace {

constexpr const char* kNotUtf8 = "不是有效的 UTF-8";
constexpr const char* kNotUrl = "必须是以 http:// 或 https:// 开头的完整网址";

// The rows go from accepted URLs to bytes that are not UTF-8, then characters XML cannot carry,
// then text that only the URL check refuses. The tab, the line feed and \x7f are in the last
// group: XML can hold them, a URL cannot.
TEST(Codebase, MustBeAnAbsoluteHttpUrlThatXmlCanCarry) {
  const struct {
    std::string codebase;
    std::optional<std::string> problem;
  } cases[] = {
      {"https://example.com/p.crx", std::nullopt},
      {"http://example.com:8080/a/p.crx?v=1&x='2'#top", std::nullopt},
      {"HTTPS://user@example.com", std::nullopt},
      {"https://例子.测试/插件.crx", std::nullopt},
      {"https://x/\xff.crx", kNotUtf8},
      {"https://x/\xed\xa0\x80.crx", kNotUtf8},  // an encoded surrogate
      {"https://x/\xc0\xaf.crx", kNotUtf8},      // an overlong "/"
      {"https://x/\xef\xbf\xbe", "含有 XML 不能容纳的字符 U+FFFE"},
      {"https://x/\xef\xbf\xbf", "含有 XML 不能容纳的字符 U+FFFF"},
      {"https://x/\x01", "含有 XML 不能容纳的字符 U+0001"},
      {"not a url", kNotUrl},
      {"example.com/p.crx", kNotUrl},
      {"ftp://example.com/p.crx", kNotUrl},
      {"https:example.com/p.crx", kNotUrl},
      {"https://", kNotUrl},
      {"https:///p.crx", kNotUrl},
      {"https://user@/p.crx", kNotUrl},
      {"https://:443/p.crx", kNotUrl},
      {"https://example.com/a b.crx", kNotUrl},
      {"https://example.com/\tp.crx", kNotUrl},
      {"https://example.com/p.crx\n", kNotUrl},
      {"https://example.com/\x7f", kNotUrl},
  };
  for (const auto& c : cases) EXPECT_EQ(codebaseProblem(c.codebase), c.problem) << c.codebase;
}

TEST(UpdateManifestXml, RefusesWhatXmlCannotCarry) {
  // Holds the five characters that have a named escape; the double quote is escaped too, though
  // the attribute stands in single quotes.
  const auto xml = updateManifestXml("abc", "https://x/a&b'<>\"", "1.0");
  ASSERT_TRUE(xml.has_value());
  EXPECT_NE(xml->find("codebase='https://x/a&amp;b&apos;&lt;&gt;&quot;' version='1.0'"),
            std::string::npos)
      << *xml;
  const struct {
    std::string value;
    std::string message;
  } cases[] = {
      {"\x01", "更新清单里的值含有 XML 不能容纳的字符 U+0001: \x01"},
      {"1\xef\xbf\xbe", "更新清单里的值含有 XML 不能容纳的字符 U+FFFE: 1\xef\xbf\xbe"},
      {"\xff", "更新清单里的值不是有效的 UTF-8: \xff"},
  };
  // Each bad value is tried as the URL and then as the version. Both go through attribute(), so
  // the message is the same in either place.
  for (const auto& c : cases) {
    EXPECT_EQ(updateManifestXml("abc", c.value, "1").error().message(), c.message);
    EXPECT_EQ(updateManifestXml("abc", "https://x/", c.value).error().message(), c.message);
  }
}

TEST(AnnouncedVersion, IsTheManifestsVersionInTheBrowsersFormat) {
  const std::string tail = "，无法写出更新清单";
  const std::string badVersion = "m.json 的 \"version\" 是 ";
  const std::string format =
      "，不是浏览器接受的版本号（一到四个以 . 分隔的 0 到 65535 的整数，"
      "不带前导零）" +
      tail;
  // The last row has both a parse error and no version, and the parse error wins. In the row "1\n"
  // the line feed comes back escaped, as the message holds the value as a JSON string.
  const struct {
    std::optional<std::string> notJson;
    std::optional<std::string> version;
    std::string outcome;  // the version, or the failure
  } cases[] = {
      {std::nullopt, "1.2.3.4", "1.2.3.4"},
      {std::nullopt, "0", "0"},
      {std::nullopt, "1.0beta", badVersion + "\"1.0beta\"" + format},
      {std::nullopt, "1.2.3.4.5", badVersion + "\"1.2.3.4.5\"" + format},
      {std::nullopt, "01.0", badVersion + "\"01.0\"" + format},
      {std::nullopt, "99999.1", badVersion + "\"99999.1\"" + format},
      {std::nullopt, "", badVersion + "\"\"" + format},
      {std::nullopt, " 1.0", badVersion + "\" 1.0\"" + format},
      {std::nullopt, "1\xef\xbf\xbe", badVersion + "\"1\xef\xbf\xbe\"" + format},
      {std::nullopt, "1\n", badVersion + "\"1\\n\"" + format},
      {std::nullopt, std::nullopt, "m.json 里没有字符串 \"version\"" + tail},
      {"第 1 行第 13 列: 意外的文本结尾", std::nullopt,
       "m.json 不能按 JSON 读取（第 1 行第 13 列: 意外的文本结尾）" + tail},
  };
  for (const auto& c : cases) {
    const Result<std::string> version = announcedVersion("m.json", c.notJson, c.version);
    // One comparison covers both results: a version accepted by mistake differs from the expected
    // message, and a failure by mistake from the expected version.
    EXPECT_EQ(version ? *version : version.error().message(), c.outcome) << c.outcome;
  }
}

}  // namespace
}  // namespace plugseal::pack
