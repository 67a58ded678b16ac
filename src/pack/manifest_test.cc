#include "pack/manifest.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "json/reader.h"

namespace plugseal::pack {
namespace {

using std::string_view_literals::operator""sv;

// A key text with every base64 character that could be mistaken for one
// needing an escape.
constexpr std::string_view kKey = "MFkw+/Ab==";

// Marks a manifest that must come back byte for byte.
constexpr std::string_view kUnchanged = "<unchanged>";

struct InjectCase {
  std::string_view manifest;
  std::string_view expected;  // or kUnchanged
};

void expectInjected(std::span<const InjectCase> cases) {
  for (const InjectCase& c : cases) {
    const std::string_view expected = c.expected == kUnchanged ? c.manifest : c.expected;
    EXPECT_EQ(injectKey(c.manifest, kKey), expected) << "manifest: " << c.manifest;
    // The caller learns whether the key went in.
    EXPECT_EQ(manifestWithKey(c.manifest, kKey).has_value(), c.expected != kUnchanged)
        << "manifest: " << c.manifest;
  }
}

// The store zip's manifest: the package's, less its top-level "key" member.
TEST(StoreManifestChanges, LeaveOutTheKeyOfThePackedManifest) {
  const struct {
    std::string_view manifest;
    std::string_view version;  // -set-version, or empty
    std::string_view packed;   // as the package has it
    std::string_view store;    // as the store zip has it
  } cases[] = {
      {"{\n  \"name\": \"Hello\",\n  \"version\": \"1.0\"\n}\n", "",
       R"({"key":"MFkw+/Ab==","name":"Hello","version":"1.0"})",
       R"({"name":"Hello","version":"1.0"})"},
      // One the source had goes too, whatever it held; a nested one stays.
      {R"({"key":"old","a":1})", "", R"({"a":1,"key":"MFkw+/Ab=="})", R"({"a":1})"},
      {R"({"z":{"key":1},"key":{"x":[1]},"a":[]})", "",
       R"({"a":[],"key":"MFkw+/Ab==","z":{"key":1}})", R"({"a":[],"z":{"key":1}})"},
      {"{}", "", R"({"key":"MFkw+/Ab=="})", "{}"},
      // -set-version shows in both.
      {R"({"version":"1","key":"x","name":"n"})", "2.0.1",
       R"({"key":"MFkw+/Ab==","name":"n","version":"2.0.1"})", R"({"name":"n","version":"2.0.1"})"},
      {"{}", "3", R"({"key":"MFkw+/Ab==","version":"3"})", R"({"version":"3"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manifestWithKey(c.manifest, kKey, c.version), c.packed) << c.manifest;
    const std::optional<json::JsonDocument> document = json::parseJson(c.manifest);
    ASSERT_TRUE(document) << c.manifest;
    EXPECT_EQ(json::writeJson(document->root(), storeManifestChanges(c.version)), c.store)
        << c.manifest;
  }
}

TEST(InjectKey, RewritesTheManifest) {
  const InjectCase cases[] = {
      {"{\n  \"name\": \"Hello\",\n  \"version\": \"1.0\",\n  \"manifest_version\": 3\n}\n",
       R"({"key":"MFkw+/Ab==","manifest_version":3,"name":"Hello","version":"1.0"})"},
      {"{}", R"({"key":"MFkw+/Ab=="})"},
      {" \t\r\n{ \t\r\n} \t\r\n", R"({"key":"MFkw+/Ab=="})"},
      // An existing key is replaced whatever it holds, and written once.
      {R"({"key":"old","a":1})", R"({"a":1,"key":"MFkw+/Ab=="})"},
      {R"({"key":{"x":[1]},"z":null})", R"({"key":"MFkw+/Ab==","z":null})"},
      {R"({"key":1,"key":2})", R"({"key":"MFkw+/Ab=="})"},
      // Only the top-level "key" is set.
      {R"({"o":{"key":1}})", R"({"key":"MFkw+/Ab==","o":{"key":1}})"},
      // Sorted at every depth; arrays keep their order.
      {R"({"b":{"d":1,"c":[3,{"f":true,"e":false}]},"a":[2,1,[]],"A":{}})",
       R"({"A":{},"a":[2,1,[]],"b":{"c":[3,{"e":false,"f":true}],"d":1},"key":"MFkw+/Ab=="})"},
      // Unsigned byte order: "é" (C3 A9) after every ASCII name, a prefix first.
      {R"({"é":1,"~":2,"ab":3,"a":4,"Z":5})",
       R"({"Z":5,"a":4,"ab":3,"key":"MFkw+/Ab==","~":2,"é":1})"},
  };
  expectInjected(cases);
}

TEST(InjectKey, LastDuplicateWins) {
  const InjectCase cases[] = {
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2,"key":"MFkw+/Ab=="})"},
      // Objects under one name are not merged.
      {R"({"o":{"x":1},"o":{"y":2}})", R"({"key":"MFkw+/Ab==","o":{"y":2}})"},
      {R"({"o":{"n":[1],"n":{"m":0,"m":[]}}})", R"({"key":"MFkw+/Ab==","o":{"n":{"m":[]}}})"},
      // Names are compared after decoding.
      {R"({"a":1,"\u0061":2})", R"({"a":2,"key":"MFkw+/Ab=="})"},
      {R"({"\u540d\u79f0":1,"名称":2})", R"({"key":"MFkw+/Ab==","名称":2})"},
      // Both names decode to U+FFFD.
      {"{\"\xFF\":1,\"\\ud800\":2}", "{\"key\":\"MFkw+/Ab==\",\"\xEF\xBF\xBD\":2}"},
  };
  expectInjected(cases);
}

TEST(InjectKey, WritesNumbersInTheirShortestForm) {
  const InjectCase cases[] = {
      {R"({"a":1.0,"b":1e2,"c":0.0000001,"d":1e21,"e":-0.0})",
       R"({"a":1,"b":100,"c":1e-7,"d":1e+21,"e":-0,"key":"MFkw+/Ab=="})"},
      {R"({"n":12345678901234567890})", R"({"key":"MFkw+/Ab==","n":12345678901234567000})"},
      {R"({"n":[0,-0,0e5,0.0e-9,1.5,-1.5,0.1,100,2.5E+3,123e18,999999999999999999999]})",
       R"({"key":"MFkw+/Ab==","n":[0,-0,0,0,1.5,-1.5,0.1,100,2500,123000000000000000000,1e+21]})"},
      // The edges of plain notation: 1e-6 and just below 1e21.
      {R"({"n":[0.000001,0.0000015,0.00000099,1e20,1.5e-7,1e-10,-2e-7]})",
       R"({"key":"MFkw+/Ab==","n":[0.000001,0.0000015,9.9e-7,100000000000000000000,1.5e-7,1e-10,-2e-7]})"},
      {R"({"n":[5e-324,1.7976931348623157e308,-1.7976931348623157e308,123.456e-300]})",
       R"({"key":"MFkw+/Ab==","n":[5e-324,1.7976931348623157e+308,-1.7976931348623157e+308,1.23456e-298]})"},
      // Too small for a double: the zero of the number's sign.
      {R"({"n":[1e-400,-1e-400,2e-324,1e-99999999999999999999999,-0.00e-99999]})",
       R"({"key":"MFkw+/Ab==","n":[0,-0,0,0,-0]})"},
      {R"({"n":[0e99999999999999999999,-0E+400]})", R"({"key":"MFkw+/Ab==","n":[0,-0]})"},
      // Digits beyond a double's precision and an exponent that brings the
      // value back into range.
      {R"({"n":[0.10000000000000000000000000001,100000000000000000000000000000e-28,0.001e311]})",
       R"({"key":"MFkw+/Ab==","n":[0.1,10,1e+308]})"},
  };
  expectInjected(cases);
}

TEST(InjectKey, DecodesAndEscapesStrings) {
  const InjectCase cases[] = {
      {R"({"s":"A & B <b>"})", R"({"key":"MFkw+/Ab==","s":"A \u0026 B \u003cb\u003e"})"},
      {R"({"名称":"值\u0001"})", R"({"key":"MFkw+/Ab==","名称":"值\u0001"})"},
      {R"({"s":"\"\\\/\b\f\n\r\t"})", R"({"key":"MFkw+/Ab==","s":"\"\\/\b\f\n\r\t"})"},
      {R"({"s":"\u0000\u001B\u001f\u007F\u0041\u00e9\u4E2D"})",
       "{\"key\":\"MFkw+/Ab==\",\"s\":\"\\u0000\\u001b\\u001f\x7F"
       "A\xC3\xA9\xE4\xB8\xAD\"}"},
      {R"({"s":"\u003C\u003e\u0026"})", R"({"key":"MFkw+/Ab==","s":"\u003c\u003e\u0026"})"},
      // DEL and the slash are written as themselves, U+2028 and U+2029 escaped.
      {"{\"s\":\"/\x7F\xE2\x80\xA8\xE2\x80\xA9\\u2028\"}",
       "{\"key\":\"MFkw+/Ab==\",\"s\":\"/\x7F\\u2028\\u2029\\u2028\"}"},
      {R"({"s":"\ud83d\ude00\uD83D\uDE00😀"})", R"({"key":"MFkw+/Ab==","s":"😀😀😀"})"},
      {"{\"<&>\":\"\xF4\x8F\xBF\xBF\"}",
       "{\"\\u003c\\u0026\\u003e\":\"\xF4\x8F\xBF\xBF\",\"key\":\"MFkw+/Ab==\"}"},
  };
  expectInjected(cases);
}

TEST(InjectKey, ReplacesWhatIsNotUtf8) {
  const InjectCase cases[] = {
      // Escaped surrogates that are not a pair.
      {R"({"s":"\ud800"})", "{\"key\":\"MFkw+/Ab==\",\"s\":\"\xEF\xBF\xBD\"}"},
      {R"({"s":"\udc00x"})", "{\"key\":\"MFkw+/Ab==\",\"s\":\"\xEF\xBF\xBDx\"}"},
      {R"({"s":"\ud800\u0041"})",
       "{\"key\":\"MFkw+/Ab==\",\"s\":\"\xEF\xBF\xBD"
       "A\"}"},
      {R"({"s":"\ude00\ud83d"})", "{\"key\":\"MFkw+/Ab==\",\"s\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {R"({"s":"\ud800\ud800\udc00"})",
       "{\"key\":\"MFkw+/Ab==\",\"s\":\"\xEF\xBF\xBD\xF0\x90\x80\x80\"}"},
      {R"({"s":"\ud800\n"})", "{\"key\":\"MFkw+/Ab==\",\"s\":\"\xEF\xBF\xBD\\n\"}"},
      // One U+FFFD per byte that is not part of a valid sequence.
      {"{\"s\":\"a\xFF"
       "b\"}",
       "{\"key\":\"MFkw+/Ab==\",\"s\":\"a\xEF\xBF\xBD"
       "b\"}"},
      {"{\"s\":\"\xC0\xAF\"}", "{\"key\":\"MFkw+/Ab==\",\"s\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {"{\"s\":\"\xE4\xB8\"}", "{\"key\":\"MFkw+/Ab==\",\"s\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {"{\"s\":\"\xED\xA0\x80\"}",
       "{\"key\":\"MFkw+/Ab==\",\"s\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {"{\"s\":\"\xF4\x90\x80\x80\xF5\"}",
       "{\"key\":\"MFkw+/Ab==\",\"s\":\""
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {"{\"s\":\"\x80\xE4\xB8\xAD\"}",
       "{\"key\":\"MFkw+/Ab==\",\"s\":\"\xEF\xBF\xBD\xE4\xB8\xAD\"}"},
      {"{\"\xFE\":1}", "{\"key\":\"MFkw+/Ab==\",\"\xEF\xBF\xBD\":1}"},
  };
  expectInjected(cases);
}

TEST(InjectKey, PassesThroughWhatIsNotAnObject) {
  const InjectCase cases[] = {
      {"", kUnchanged},          {" \n\t\r", kUnchanged},
      {"[]", kUnchanged},        {R"([{"a":1}])", kUnchanged},
      {R"("text")", kUnchanged}, {"1", kUnchanged},
      {"true", kUnchanged},      {"false", kUnchanged},
      {"null", kUnchanged},  // reads, but holds no object for the key
      {" null\n", kUnchanged},
  };
  expectInjected(cases);
}

TEST(InjectKey, PassesThroughWhatDoesNotRead) {
  const InjectCase cases[] = {
      // Structure.
      {R"({"a":1,})", kUnchanged},
      {R"({"a":[1,2,]})", kUnchanged},
      {R"({"a":[,1]})", kUnchanged},
      {R"({,"a":1})", kUnchanged},
      {R"({"a":1 "b":2})", kUnchanged},
      {R"({"a" 1})", kUnchanged},
      {R"({"a":})", kUnchanged},
      {R"({"a":1)", kUnchanged},
      {R"({"a":[1})", kUnchanged},
      {R"({"a":1]})", kUnchanged},
      {R"({"a":1}})", kUnchanged},
      {R"({"a":1}x)", kUnchanged},
      {"{} {}", kUnchanged},
      {R"({"a":1}/*c*/)", kUnchanged},
      {R"({"a":1/*c*/})", kUnchanged},
      {"{\"a\":1 // c\n}", kUnchanged},
      {"{'a':1}", kUnchanged},
      {R"({"a":'b'})", kUnchanged},
      {"{a:1}", kUnchanged},
      {R"({1:1})", kUnchanged},
      // Whitespace other than space, tab, LF and CR, and a byte-order mark.
      {"\xEF\xBB\xBF{}", kUnchanged},
      {"\f{}", kUnchanged},
      {"{\v}", kUnchanged},
      {"{}\xC2\xA0", kUnchanged},
      {"{}\0"sv, kUnchanged},
      // Literals.
      {R"({"a":tru})", kUnchanged},
      {R"({"a":True})", kUnchanged},
      {R"({"a":nul})", kUnchanged},
      {R"({"a":nulll})", kUnchanged},
      {R"({"a":NaN})", kUnchanged},
      {R"({"a":Infinity})", kUnchanged},
      {R"({"a":-Infinity})", kUnchanged},
      {R"({"a":undefined})", kUnchanged},
      // Numbers.
      {R"({"a":01})", kUnchanged},
      {R"({"a":-01})", kUnchanged},
      {R"({"a":00})", kUnchanged},
      {R"({"a":+1})", kUnchanged},
      {R"({"a":.5})", kUnchanged},
      {R"({"a":1.})", kUnchanged},
      {R"({"a":1.e5})", kUnchanged},
      {R"({"a":1e})", kUnchanged},
      {R"({"a":1e+})", kUnchanged},
      {R"({"a":1E-})", kUnchanged},
      {R"({"a":-})", kUnchanged},
      {R"({"a":- 1})", kUnchanged},
      {R"({"a":0x10})", kUnchanged},
      {R"({"a":1_000})", kUnchanged},
      // Too large for a double.
      {R"({"a":1e400})", kUnchanged},
      {R"({"a":-1e400})", kUnchanged},
      {R"({"a":1e99999999999999999999})", kUnchanged},
      {R"({"a":1.7976931348623159e308})", kUnchanged},
      {R"({"a":0.001e312})", kUnchanged},
      // Strings.
      {R"({"a":"b)", kUnchanged},
      {R"({"a":"b\"})", kUnchanged},
      {"{\"a\":\"\t\"}", kUnchanged},
      {"{\"a\":\"\n\"}", kUnchanged},
      {"{\"a\":\"\x1F\"}", kUnchanged},
      {"{\"a\":\"\0\"}"sv, kUnchanged},
      {"{\"\x01\":1}", kUnchanged},
      {R"({"a":"\a"})", kUnchanged},
      {R"({"a":"\x41"})", kUnchanged},
      {R"({"a":"\'"})", kUnchanged},
      {R"({"a":"\U0041"})", kUnchanged},
      {R"({"a":"\u12"})", kUnchanged},
      {R"({"a":"\u12G4"})", kUnchanged},
      {R"({"a":"\u-123"})", kUnchanged},
      {R"({"a":"\ud800\u12"})", kUnchanged},
      {R"({"a":"\)", kUnchanged},
  };
  expectInjected(cases);
}

TEST(ExtensionVersion, AcceptsOnlyTheBrowsersFormat) {
  for (const std::string_view good : {"0", "1", "1.0", "1.2.3.4", "65535.0.0.65535", "0.0.0.0"}) {
    EXPECT_TRUE(isExtensionVersion(good)) << good;
  }
  for (const std::string_view bad :
       {"", " 1.0", "1.0 ", "1.0beta", "1.2.3.4.5", "01.0", "1.00", "99999.1", "65536", "1..2",
        ".1", "1.", "-1", "+1", "1e3", "0x1", "1\uFFFE", "١"}) {
    EXPECT_FALSE(isExtensionVersion(bad)) << bad;
  }
}

}  // namespace
}  // namespace plugseal::pack
