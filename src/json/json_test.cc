// The JSON reader, writer and values; most cases go through two of them.

#include "crxcore/utf8.h"
#include "json/document.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plugseal::json {
namespace {

// A key text with every base64 character that could be mistaken for one
// needing an escape.
constexpr std::string_view kKey = "MFkw+/Ab==";

// A document may be a bare scalar as well as a container. The cases with blanks in front also show
// that the root's offset is set past them, because kind() decides by the single byte at that
// offset.
TEST(JsonReader, ReadsAnyTopLevelValue) {
  using Kind = JsonValue::Kind;
  const std::pair<std::string_view, Kind> cases[] = {
      {"null", Kind::kNull},     {" true ", Kind::kBool},
      {"false", Kind::kBool},    {"-2.5", Kind::kNumber},
      {"0", Kind::kNumber},      {R"("a")", Kind::kString},
      {"[1,[2]]", Kind::kArray}, {"[]", Kind::kArray},
      {"{}", Kind::kObject},     {"\n{\"a\":[]}\r", Kind::kObject},
  };
  for (const auto& [text, kind] : cases) {
    const std::optional<JsonDocument> value = parseJson(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(value->root().kind(), kind) << text;
  }
}

TEST(JsonReader, ReadsTheNearestDouble) {
  // 9007199254740995 lies halfway between ...994 and ...996 and goes to the one with the even
  // significand. 3e-324 is more than half of the smallest subnormal, so it rounds up to it and not
  // down to zero; the last text is slightly above the largest double but still nearest to it.
  const std::pair<std::string_view, double> cases[] = {
      {"12345678901234567890", 12345678901234567168.0},
      {"9007199254740993", 9007199254740992.0},  // halfway: to even
      {"9007199254740995", 9007199254740996.0},
      {"0.1", 0.1},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"4.9e-324", std::numeric_limits<double>::denorm_min()},
      {"3e-324", std::numeric_limits<double>::denorm_min()},
      {"1.7976931348623158e308", std::numeric_limits<double>::max()},
  };
  for (const auto& [text, expected] : cases) {
    const std::optional<JsonDocument> value = parseJson(text);
    ASSERT_TRUE(value && value->root().number()) << text;
    EXPECT_EQ(std::bit_cast<uint64_t>(*value->root().number()), std::bit_cast<uint64_t>(expected))
        << text;
  }
}

TEST(JsonReader, TellsWhereAndWhatStopsIt) {
  // Columns count characters, not bytes: in {"名称":tru} the t is column 7, though seven bytes come
  // before its colon alone. A misspelt word is reported at its first letter, a bad escape at its
  // backslash. The byte 0xFF is an error outside a string, but inside one it is accepted and
  // counts as one column, so the last case fails only at the x.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{\n  \"a\": 1\n  \"b\": 2\n}", "第 3 行第 3 列: 意外的 “\"”"},
      {R"({"a":1,})", "第 1 行第 8 列: 意外的 “}”"},
      {R"({"名称":tru})", "第 1 行第 7 列: 意外的 “t”"},
      {R"({"a":1)", "第 1 行第 7 列: 意外的文本结尾"},
      {"", "第 1 行第 1 列: 意外的文本结尾"},
      {"\xEF\xBB\xBF{}", "第 1 行第 1 列: UTF-8 字节顺序标记（BOM）"},
      {"{\"a\":\"x\ny\"}", "第 1 行第 8 列: 字符串里未转义的控制字符 U+000A"},
      {R"({"a":"\q"})", "第 1 行第 7 列: 无效的转义 “\\q”"},
      {R"({"a":"\u12G4"})", "第 1 行第 7 列: 无效的转义 “\\u12G4”"},
      {R"({"a":1e400})", "第 1 行第 6 列: 超出范围的数字 1e400"},
      {"{\"a\":1}\xFF", "第 1 行第 8 列: 无效的 UTF-8 字节 0xFF"},
      {"{\"a\":\x01}", "第 1 行第 6 列: 意外的控制字符 U+0001"},
      {"[\"\xFF\", x]", "第 1 行第 7 列: 意外的 “x”"},
  };
  for (const auto& [text, message] : cases) {
    const Result<JsonDocument> read = readJson(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message(), message) << text;
  }
  // The limit is checked on opening: bracket 10,001 is the first one too many, and as the text is
  // a single line its column is the same number.
  const std::string tooDeep = std::string(10'001, '[') + std::string(10'001, ']');
  EXPECT_EQ(readJson(tooDeep).error().message(), "第 1 行第 10001 列: 嵌套超过 10000 层");
  EXPECT_TRUE(readJson(R"({"a":[1,{"b":null}]})"));
}

// Hexadecimal escapes: control characters are written as \u00 and two
// lowercase digits, and escapes are read in either case.
TEST(JsonString, HexEscapesBothWays) {
  const std::pair<std::string_view, std::string_view> written[] = {
      {"\x01", R"("\u0001")"}, {"\x1F", R"("\u001f")"}, {"a\x0B", R"("a\u000b")"}};
  for (const auto& [text, json] : written) {
    EXPECT_EQ(writeJson(JsonValue::string(std::string(text))), json) << json;
  }
  // The surrogate pair joins as 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is four bytes in
  // UTF-8. The other escapes stand for characters of one, two and three bytes.
  const std::pair<std::string_view, std::string_view> read[] = {
      {R"("\u001F")", "\x1F"},
      {R"("\u001f")", "\x1F"},
      {R"("\u00E9\u00e9")", "\xC3\xA9\xC3\xA9"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\uAbCd")", "\xEA\xAF\x8D"},
  };
  for (const auto& [json, text] : read) {
    const std::optional<JsonDocument> value = parseJson(json);
    ASSERT_TRUE(value && value->root().string()) << json;
    EXPECT_EQ(*value->root().string(), text) << json;
  }
}

TEST(JsonWriter, WritesValuesBuiltInCode) {
  JsonValue summary = JsonValue::object();
  summary.set("publisherApplied", JsonValue::boolean(false));
  summary.set("publicKeyDerHex", JsonValue::string("3059301306072a86"));
  summary.set("manifestKey", JsonValue::string(std::string(kKey)));
  summary.set("extensionId", JsonValue::string("abcdefghijklmnopabcdefghijklmnop"));
  summary.set("crxPath", JsonValue::string("输出\\a b.crx"));
  // The members come out sorted by name, not in the order they were set. The backslash in the path
  // is doubled, while the slash, plus and equals signs of the key stay as they are.
  EXPECT_EQ(writeJson(summary),
            R"({"crxPath":"输出\\a b.crx","extensionId":"abcdefghijklmnopabcdefghijklmnop",)"
            R"("manifestKey":"MFkw+/Ab==","publicKeyDerHex":"3059301306072a86",)"
            R"("publisherApplied":false})");

  // Names sort as unsigned bytes of their UTF-8 however they were inserted.
  // "\xC0" is not UTF-8: it becomes U+FFFD (EF BF BD), after "é" (C3 A9), and
  // "\xFF" then names the same member.
  JsonValue names = JsonValue::object();
  for (const char* name : {"\xC0", "\xC3\xA9", "z", "", "A"}) names.set(name, JsonValue());
  names.set("\xFF", JsonValue::boolean(true));
  EXPECT_EQ(writeJson(names),
            "{\"\":null,\"A\":null,\"z\":null,\"\xC3\xA9\":null,\"\xEF\xBF\xBD\":true}");

  JsonValue list = JsonValue::array();
  // Each stray byte becomes a U+FFFD of its own: one for 0xFF and two for the cut-off sequence E2
  // 80, so three follow the "a".
  list.append(JsonValue::string("a\xFF\xE2\x80"));
  // JSON has no spelling for NaN or the infinities, so the writer puts null for both.
  list.append(JsonValue::number(std::numeric_limits<double>::quiet_NaN()));
  list.append(JsonValue::number(-std::numeric_limits<double>::infinity()));
  list.append(JsonValue::number(0.5));
  EXPECT_EQ(writeJson(list), "[\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",null,null,0.5]");
}

// Setting a name again replaces the value even when its kind changes. Calling set on an array or
// append on an object leaves the value as it was.
TEST(JsonValue, SetReplacesAndIgnoresWrongKinds) {
  JsonValue object = JsonValue::object();
  object.set("a", JsonValue::number(1));
  object.set("a", JsonValue::string("x"));
  EXPECT_EQ(writeJson(object), R"({"a":"x"})");

  JsonValue array = JsonValue::array();
  array.set("a", JsonValue::number(1));
  object.append(JsonValue::number(1));
  EXPECT_EQ(writeJson(array), "[]");
  EXPECT_EQ(writeJson(object), R"({"a":"x"})");
}

// The state after a move is part of what JsonValue promises, unlike that of a moved-from
// std::string, whose content is unspecified.
TEST(JsonValue, MoveLeavesNull) {
  JsonValue source = JsonValue::string("x");
  const JsonValue target = std::move(source);
  EXPECT_EQ(source.kind(), JsonValue::Kind::kNull);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(*target.asString(), "x");
}

// ---------------------------------------------------------------------------
// Documents: the values stay in the text, found again when asked for

// The names of an object's members as members() gives them, with their
// values written.
std::string membersOf(JsonNode object) {
  std::string listed;
  // A value that is no object gives an empty range, so the result is an empty string; the tests
  // below use that to check other kinds. Reading the name without a check is fine because a
  // member's name is a string.
  for (const JsonMember member : object.members()) {
    listed += *member.name.string() + "=" + writeJson(member.value) + ";";
  }
  return listed;
}

TEST(JsonDocument, MembersInNameOrderTheLastOfANameStanding) {
  // "\u0062" and "b" are one name, as are the two invalid bytes, which both
  // read as U+FFFD; "é" sorts after "z" by its bytes.
  const std::string text =
      " { \"z\" : 1 , \"b\":[1], \"\xC3\xA9\":true,\"a\" :{\"y\":2,\"x\":3, \"y\":4},"
      "\"\\u0062\":\"second\", \"\xFF\":1,\"\xC0\":2 ,\"\\/\":null} ";
  const std::optional<JsonDocument> document = parseJson(text);
  ASSERT_TRUE(document);
  const JsonNode root = document->root();
  EXPECT_EQ(membersOf(root),
            "/=null;a={\"x\":3,\"y\":4};b=\"second\";z=1;\xC3\xA9=true;\xEF\xBF\xBD=2;");
  EXPECT_EQ(writeJson(root),
            "{\"/\":null,\"a\":{\"x\":3,\"y\":4},\"b\":\"second\",\"z\":1,\"\xC3\xA9\":true,"
            "\"\xEF\xBF\xBD\":2}");
  const std::pair<std::string_view, std::string_view> lookups[] = {
      {"b", "\"second\""},   {"/", "null"}, {"\xC3\xA9", "true"},
      {"\xEF\xBF\xBD", "2"}, {"z", "1"},    {"a", "{\"x\":3,\"y\":4}"}};
  for (const auto& [name, value] : lookups) {
    const std::optional<JsonNode> found = root.member(name);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(writeJson(*found), value) << name;
  }
  EXPECT_FALSE(root.member("c"));
  // The doubled backslash makes this the six characters of the escape itself. Lookups compare
  // decoded names, so a spelling from the text finds nothing.
  EXPECT_FALSE(root.member("\\u0062"));
  // The chain goes through the inner object's own name order, where the later of its two y members
  // stands.
  EXPECT_EQ(root.member("a")->member("y")->number(), 4.0);
  EXPECT_FALSE(root.member("b")->member("x"));  // an array has no members
}

TEST(JsonDocument, ElementsStepOverWhatTheyHold) {
  // The strings hold a closing bracket, one of them behind an escaped quote, so counting brackets
  // would lose its place. Stepping has to pass each container by its recorded end and each string
  // by reading it through.
  const std::string text =
      "[ 1 , [2,[3, {\"a\":[\"]\"]}]] ,{\"a\":[]},[ ] , { } ,\"x\\\"]\", -0.5e1,true,false,null]";
  const std::optional<JsonDocument> document = parseJson(text);
  ASSERT_TRUE(document);
  std::vector<std::string> written;
  for (const JsonNode element : document->root().elements()) written.push_back(writeJson(element));
  // Numbers are written from their double and not copied from the text, which is why -0.5e1 comes
  // out as -5. Blanks inside an element disappear for the same reason: it is written anew.
  EXPECT_EQ(written, (std::vector<std::string>{"1", "[2,[3,{\"a\":[\"]\"]}]]", "{\"a\":[]}", "[]",
                                               "{}", "\"x\\\"]\"", "-5", "true", "false", "null"}));
  // The nodes point into the temporary document, which lives until the end of the full expression.
  // Keeping such a node for a later statement would leave it dangling.
  EXPECT_EQ(membersOf(parseJson("{ }")->root()), "");
  EXPECT_EQ(membersOf(parseJson("[1]")->root()), "");  // an array has no members
  // An object has no elements, so its first element's offset is kNone. A default iterator holds
  // the same offset, and equality looks at nothing else.
  EXPECT_TRUE(parseJson("{\"a\":1}")->root().elements().begin() == JsonNode::ElementIterator());
  EXPECT_EQ(parseJson("\"a\\u00e9\"")->root().string(), "a\xC3\xA9");
  EXPECT_FALSE(parseJson("1")->root().string());
  EXPECT_FALSE(parseJson("\"1\"")->root().number());
  EXPECT_EQ(parseJson(" false")->root().boolean(), false);
}

TEST(JsonWriter, SetsAndOmitsMembersInAReadObject) {
  const StringMember versionAndKey[] = {{"version", "2.0"}, {"key", std::string_view(kKey)}};
  // The third field asks for the member to be left out, so its text stays empty.
  const StringMember withoutKey{"key", {}, true};
  // The names k, key and kez check the place of an insertion: k is a prefix of key and sorts
  // before it, and y is less than z, so key goes between the two. The rule that the last entry for
  // a name stands covers omissions too: omitting and then setting key writes it, the opposite
  // order leaves it out.
  const struct {
    std::string_view text;
    std::vector<StringMember> set;
    std::string_view written;
  } cases[] = {
      {"{}", {versionAndKey[1]}, R"({"key":"MFkw+/Ab=="})"},
      {R"({"version":"1","a":1,"z":{"key":1}})",
       {std::begin(versionAndKey), std::end(versionAndKey)},
       R"({"a":1,"key":"MFkw+/Ab==","version":"2.0","z":{"key":1}})"},
      {R"({"key":"old","k":1,"kez":2})",
       {versionAndKey[1]},
       R"({"k":1,"key":"MFkw+/Ab==","kez":2})"},
      // The last of two of one name stands; names and texts are made UTF-8.
      {R"({"\u006b":0})",
       {{"k", "1"}, {"k", "2"}, {"\xFF", "<\xC0>"}},
       "{\"k\":\"2\",\"\xEF\xBF\xBD\":\"\\u003c\xEF\xBF\xBD\\u003e\"}"},
      {"[1]", {versionAndKey[1]}, "[1]"},  // only an object takes members
      {"\"x\"", {versionAndKey[1]}, "\"x\""},
      // An omitted member goes with its comma, wherever it stands; one that
      // is not there changes nothing, and nested members stay.
      {R"({"a":1,"key":"x","z":{"key":1}})", {withoutKey}, R"({"a":1,"z":{"key":1}})"},
      {R"({"key":"x","z":2})", {withoutKey}, R"({"z":2})"},
      {R"({"a":1,"key":"x"})", {withoutKey}, R"({"a":1})"},
      {R"({"key":"x"})", {withoutKey}, "{}"},
      {R"({"a":1,"z":2})", {withoutKey}, R"({"a":1,"z":2})"},
      {"{}", {withoutKey}, "{}"},
      {R"({"version":"1","key":"x"})", {versionAndKey[0], withoutKey}, R"({"version":"2.0"})"},
      {R"({"k":1,"key":"x","kez":2})", {{"k", {}, true}, withoutKey}, R"({"kez":2})"},
      {R"({"key":"x"})", {withoutKey, versionAndKey[1]}, R"({"key":"MFkw+/Ab=="})"},
      {R"({"key":"x"})", {versionAndKey[1], withoutKey}, "{}"},
      {"[1]", {withoutKey}, "[1]"},
  };
  for (const auto& c : cases) {
    const std::optional<JsonDocument> document = parseJson(c.text);
    ASSERT_TRUE(document) << c.text;
    EXPECT_EQ(writeJson(document->root(), c.set), c.written) << c.text;
    std::string room;
    int asked = 0;
    // The writer must ask for its output space exactly once, with the final length. The room is
    // filled with zero bytes first, so a length that is too big would show up as trailing zeros in
    // the comparison.
    writeJsonInto(document->root(), c.set, [&](size_t length) {
      ++asked;
      room.assign(length, '\0');
      return std::span(reinterpret_cast<uint8_t*>(room.data()), length);
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(room, c.written) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Depth

std::string nested(size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  // A depth of 3 with "[", "" and "]" gives [[[]]]. The repetition is a loop, so building the text
  // does not itself use stack by depth.
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// What the deep cases found, gathered on a thread with a small stack.
struct DeepResults {
  // The flags start out false, so a case that did not run, for instance because the thread could
  // not be started, counts as failed.
  bool arraysRoundTrip = false;
  bool objectsRoundTrip = false;
  bool mixedRoundTrip = false;
  bool oneLevelTooManyFails = false;
  bool mixedTooManyFails = false;
  bool millionClosedFails = false;
  bool millionOpenFails = false;
  size_t builtTextSize = 0;
};

void readDeepTexts(DeepResults& results) {
  const std::string arrays = nested(10'000, "[", "", "]");
  const std::optional<JsonDocument> arraysValue = parseJson(arrays);
  // The text is compared both as written straight from the nodes and as written from a tree built
  // by toValue, so neither way may recurse by level. The first operand keeps a failed read from
  // being dereferenced.
  results.arraysRoundTrip = arraysValue && writeJson(arraysValue->root()) == arrays &&
                            writeJson(arraysValue->root().toValue()) == arrays;

  const std::string objects = nested(10'000, R"({"a":)", "1", "}");
  const std::optional<JsonDocument> objectsValue = parseJson(objects);
  results.objectsRoundTrip = objectsValue && writeJson(objectsValue->root()) == objects &&
                             writeJson(objectsValue->root().toValue()) == objects;

  const std::string mixed = nested(5'000, R"([{"":)", "[]", "}]");         // 10,001 levels
  // Each repeat adds an array and an object: 4,999 × 2 levels plus the two of [{}] make 10,000. In
  // the text above, 5,000 × 2 plus the one of [] go a single level over.
  const std::string mixedInner = nested(4'999, R"([{"":)", "[{}]", "}]");  // 10,000
  const std::optional<JsonDocument> mixedValue = parseJson(mixedInner);
  results.mixedRoundTrip = mixedValue && writeJson(mixedValue->root()) == mixedInner;
  results.mixedTooManyFails = !parseJson(mixed);

  results.oneLevelTooManyFails = !parseJson(nested(10'001, "[", "", "]"));
  // The two long texts must fail without overflowing the small stack, whether their brackets are
  // closed or not.
  results.millionClosedFails = !parseJson(nested(1'000'000, "[", "", "]"));
  results.millionOpenFails = !parseJson(std::string(1'000'000, '['));
}

// Values built in code have no depth limit; writing and destroying them
// must not need a stack frame per level either.
void writeDeepValue(DeepResults& results) {
  // Wrapping from the inside out keeps construction flat: each round moves the whole value so far
  // into a new outer container. The finished value is destroyed when this function returns, still
  // on the small stack, so the destructor is tested as well.
  JsonValue value = JsonValue::array();
  for (int i = 0; i < 100'000; ++i) {
    JsonValue outer = (i % 2 == 0) ? JsonValue::array() : JsonValue::object();
    if (i % 2 == 0) {
      outer.append(std::move(value));
    } else {
      outer.set("k", std::move(value));
    }
    value = std::move(outer);
  }
  results.builtTextSize = writeJson(value).size();
}

// 10,000 levels at even a few dozen bytes of stack each would overflow this.
constexpr size_t kSmallStack = 128 * 1024;

// Runs the work on a new thread and waits for it. The ASSERT macros return from this function
// only, which has to be void for them, so the caller goes on after a failure here.
template <typename Work>
void runOnSmallStack(Work work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStack), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes;
  // the work itself travels through the void pointer.
  const auto start = [](void* argument) -> void* {
    (*static_cast<Work*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, start, &work), 0);
  // The thread uses the address of the local work object, so this function must not return before
  // the join. The join also makes what the thread wrote visible to the caller.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(JsonDepth, TenThousandLevelsReadAndDeeperFailWithoutRecursion) {
  DeepResults results;
  runOnSmallStack([&results] {
    readDeepTexts(results);
    writeDeepValue(results);
  });
  EXPECT_TRUE(results.arraysRoundTrip);
  EXPECT_TRUE(results.objectsRoundTrip);
  EXPECT_TRUE(results.mixedRoundTrip);
  EXPECT_TRUE(results.oneLevelTooManyFails);
  EXPECT_TRUE(results.mixedTooManyFails);
  EXPECT_TRUE(results.millionClosedFails);
  EXPECT_TRUE(results.millionOpenFails);
  // 50,000 of "[" "]" and 50,000 of {"k": }, around the innermost [].
  EXPECT_EQ(results.builtTextSize, 50'000u * 2 + 50'000u * 6 + 2);
}

// ---------------------------------------------------------------------------
// Round trip

// Random values rich in what the reader and writer must get right: escapes,
// invalid UTF-8, number edges and repeated names.
class ValueGenerator {
 public:
  explicit ValueGenerator(uint64_t seed) : random_(seed) {}

  JsonValue value(int depthLeft) {
    // With no depth left only cases 0 to 4 can come up, all of them scalars, and that ends the
    // recursion. Otherwise 5 gives an array and 6 an object; strings have two cases and so come
    // twice as often as null.
    switch (below(depthLeft > 0 ? 7 : 5)) {
      case 0:
        return JsonValue();
      case 1:
        return JsonValue::boolean(below(2) == 1);
      case 2:
        return JsonValue::number(number());
      case 3:
      case 4:
        return JsonValue::string(text());
      case 5: {
        JsonValue array = JsonValue::array();
        for (size_t n = below(5); n > 0; --n) array.append(value(depthLeft - 1));
        return array;
      }
      default: {
        JsonValue object = JsonValue::object();
        // The order in which the two arguments draw from the generator is left to the compiler, so
        // one seed may give different values elsewhere. A repeated name replaces the earlier
        // member, which can leave fewer members than were drawn.
        for (size_t n = below(5); n > 0; --n) object.set(text(), value(depthLeft - 1));
        return object;
      }
    }
  }

  double number() {
    constexpr double kEdges[] = {0.0, -0.0, 1e-6, 1e21, 0.1, 5e-324, 1.7976931348623157e308};
    switch (below(4)) {
      case 0:
        return kEdges[below(std::size(kEdges))];
      case 1: {
        const double edge = kEdges[below(std::size(kEdges))];
        // Takes the double next to an edge, towards zero or upwards. From the largest finite
        // double, 1e300 lies below, so the step does not reach infinity; a zero stepped towards
        // 0.0 stays zero.
        return std::nextafter(edge, below(2) == 0 ? 0.0 : 1e300);
      }
      case 2:
        // Shifting 64 random bits right by 0 to 63 spreads the integers over all magnitudes: a
        // shift of 63 leaves just 0 or -1. Those too long for a double's significand are rounded
        // by the cast.
        return static_cast<double>(static_cast<int64_t>(random_()) >> below(64));
      default:
        return anyFiniteDouble();
    }
  }

  double anyFiniteDouble() {
    for (;;) {
      // Any bit pattern may come up, so tiny, huge and subnormal numbers all occur. Only patterns
      // with all exponent bits set are NaN or infinite, 1 in 2,048, so the loop rarely repeats.
      const double candidate = std::bit_cast<double>(random_());
      if (std::isfinite(candidate)) return candidate;
    }
  }

  std::string text() {
    // Some pieces are invalid UTF-8: lone bytes, an encoded surrogate (ED A0 80) and a character
    // cut short (E4 B8). As pieces are joined at random, a random byte after the cut one may
    // happen to complete it.
    static constexpr std::string_view kPieces[] = {"a",
                                                   "Z",
                                                   "\"",
                                                   "\\",
                                                   "/",
                                                   "\x01",
                                                   "\x1F",
                                                   "\b",
                                                   "\x7F",
                                                   "<",
                                                   ">",
                                                   "&",
                                                   "\xE2\x80\xA8",
                                                   "\xE2\x80\xA9",
                                                   "名",
                                                   "\xF0\x9F\x98\x80",
                                                   "\xFF",
                                                   "\xC0",
                                                   "\xED\xA0\x80",
                                                   "\xE4\xB8",
                                                   " ",
                                                   "\n",
                                                   "\t",
                                                   "key",
                                                   "\xC2\x80"};
    std::string out;
    for (size_t n = below(6); n > 0; --n) {
      if (below(4) == 0) {
        out += static_cast<char>(below(256));
      } else {
        out += kPieces[below(std::size(kPieces))];
      }
    }
    return out;
  }

 private:
  size_t below(size_t bound) {
    // Both bounds of the distribution are included, hence the minus one. A bound of 0 would wrap
    // around to the largest size_t, so callers must pass at least 1.
    return std::uniform_int_distribution<size_t>(0, bound - 1)(random_);
  }

  std::mt19937_64 random_;
};

TEST(JsonRoundTrip, WriteReadWriteGivesTheSameText) {
  ValueGenerator generator(20240607);
  for (int i = 0; i < 2'000; ++i) {
    const JsonValue value = generator.value(4);
    // Invalid UTF-8 was already replaced by the time of this first text, so reading and writing it
    // once more must change nothing.
    const std::string first = writeJson(value);
    const std::optional<JsonDocument> reread = parseJson(first);
    ASSERT_TRUE(reread) << first;
    EXPECT_EQ(writeJson(reread->root()), first);
  }
}

TEST(JsonRoundTrip, NumbersReadBackExactly) {
  ValueGenerator generator(7);
  for (int i = 0; i < 100'000; ++i) {
    const double number = generator.number();
    const std::string text = writeJson(JsonValue::number(number));
    const std::optional<JsonDocument> reread = parseJson(text);
    ASSERT_TRUE(reread && reread->root().number()) << text;
    // Comparing the bits tells -0.0 from 0.0, which are equal as doubles; both are among the
    // generator's edges.
    EXPECT_EQ(std::bit_cast<uint64_t>(*reread->root().number()), std::bit_cast<uint64_t>(number))
        << text;
  }
}

// Writes a value as a person or another program might: whitespace between
// the tokens, characters escaped in any of the grammar's ways, U+FFFD as
// a byte that is not UTF-8 or a lone surrogate, numbers spelt otherwise,
// members in any order and each after a decoy of the same name (written
// otherwise) that it must replace.
class LooseWriter {
 public:
  // The decoys come from a generator of their own with a neighbouring seed, so drawing them does
  // not disturb the sequence that picks the spellings.
  explicit LooseWriter(uint64_t seed) : random_(seed), values_(seed + 1) {}

  std::string write(const JsonValue& value) {
    std::string out;
    put(out, value, 0);
    space(out);
    return out;
  }

 private:
  void put(std::string& out, const JsonValue& value, int depth) {
    space(out);
    // Each of these accessors gives null for a value of another kind, so the first one that does
    // not decides how the value is spelt.
    if (const std::string* text = value.asString()) return putString(out, *text);
    if (const double* number = value.asNumber()) return putNumber(out, *number);
    if (const JsonValue::Array* array = value.asArray()) {
      out += '[';
      for (size_t i = 0; i < array->size(); ++i) {
        if (i > 0) space(out) += ',';
        put(out, (*array)[i], depth + 1);
      }
      space(out) += ']';
      return;
    }
    if (const JsonValue::Object* object = value.asObject()) return putObject(out, *object, depth);
    out += writeJson(value);  // null, true, false
  }

  void putObject(std::string& out, const JsonValue::Object& object, int depth) {
    // Pointers to the members are shuffled, so the values are not copied and the object itself
    // keeps its order.
    std::vector<const JsonValue::Object::value_type*> members;
    for (const auto& member : object) members.push_back(&member);
    std::shuffle(members.begin(), members.end(), random_);
    out += '{';
    bool first = true;
    for (const auto* member : members) {
      // The decoy comes first and the true member after it, because the last of two equal names
      // must win. About half the members get one, and each putString call draws its spelling anew,
      // so the two names often differ in the text.
      for (const bool decoy : {true, false}) {
        if (decoy && below(2) == 0) continue;
        if (!first) space(out) += ',';
        first = false;
        space(out);
        putString(out, member->first);
        space(out) += ':';
        if (decoy) {
          // Decoys are kept small: above depth 2 they may be a container of scalars, deeper down
          // only a scalar, so they cannot make the text grow without end.
          put(out, values_.value(depth < 2 ? 1 : 0), depth + 1);
        } else {
          put(out, member->second, depth + 1);
        }
      }
    }
    space(out) += '}';
  }

  void putString(std::string& out, std::string_view text) {
    out += '"';
    for (size_t pos = 0; pos < text.size();) {
      // Decoding only the rest of the text gives the next character and its length in bytes. The
      // ASSERT leaves this function on a failure, before the empty result would be used.
      const std::optional<crxcore::CodePoint> c = crxcore::decodeUtf8(text.substr(pos));
      ASSERT_TRUE(c) << "a string of a value is UTF-8";
      putCharacter(out, c->value, text.substr(pos, c->length));
      pos += c->length;
    }
    out += '"';
  }

  void putCharacter(std::string& out, char32_t c, std::string_view bytes) {
    // The two tables run in parallel: backspace is at index 3 of the first, and index 3 of the
    // second is its letter b. The search below narrows the character to a char, so the test c <
    // 0x80 is needed: U+0122 would narrow to 0x22 and pass for a quote.
    static constexpr std::string_view kShort = "\"\\/\b\f\n\r\t";
    static constexpr std::string_view kShortLetters = "\"\\/bfnrt";
    const bool mustEscape = c < 0x20 || c == '"' || c == '\\';
    const size_t way = below(4);
    if (c == 0xFFFD && way == 0) {
      // Both spellings must read back as U+FFFD. The high surrogate stays alone whatever follows,
      // because a character of valid UTF-8 is no surrogate and an escaped pair begins with another
      // high one, so no low half can complete it.
      out += below(2) == 0 ? "\xFF" : "\\uDBFF";
    } else if (!mustEscape && way < 2) {
      out += bytes;
    } else if (const size_t at = kShort.find(static_cast<char>(c));
               c < 0x80 && at != std::string_view::npos && way == 2) {
      (out += '\\') += kShortLetters[at];
    } else if (c >= 0x10000) {
      // For U+1F600, v is 0xF600: its upper bits 0x3D give D83D and its lower ten bits 0x200 give
      // DE00.
      const char32_t v = c - 0x10000;
      out += unit(0xD800 + (v >> 10)) + unit(0xDC00 + (v & 0x3FF));
    } else {
      out += unit(c);
    }
  }

  std::string unit(char32_t c) {
    // Callers pass at most 0xFFFF, so four digits and the terminating zero fit.
    char digits[8];
    std::snprintf(digits, sizeof digits, below(2) == 0 ? "%04x" : "%04X", static_cast<unsigned>(c));
    return "\\u" + std::string(digits);
  }

  // The shortest form, or one of a few other spellings of the same double.
  void putNumber(std::string& out, double number) {
    // Each change keeps the double the same: 1e+21 may become 1E21, 0.5 may become 0.500, and 5
    // may become 5.0 or 5e0. Zeros are appended only when there is a point and no exponent, since
    // elsewhere they would change the value.
    std::string text = writeJson(JsonValue::number(number));
    const size_t e = text.find('e');
    if (e != std::string::npos) {
      if (below(2) == 0) text[e] = 'E';
      if (text[e + 1] == '+' && below(2) == 0) text.erase(e + 1, 1);
    } else if (text.find('.') != std::string::npos) {
      text.append(below(3), '0');
    } else if (below(2) == 0) {
      text += below(2) == 0 ? ".0" : "e0";
    }
    out += text;
  }

  std::string& space(std::string& out) {
    static constexpr std::string_view kSpace = " \t\n\r";
    // Adds nothing in 7 of 9 calls, otherwise one or two blanks. Returning the string lets callers
    // append a token straight after the blanks.
    for (size_t n = below(3) == 0 ? below(3) : 0; n > 0; --n) out += kSpace[below(4)];
    return out;
  }

  size_t below(size_t bound) {
    return std::uniform_int_distribution<size_t>(0, bound - 1)(random_);
  }

  std::mt19937_64 random_;
  ValueGenerator values_;  // for the decoys
};

// A document of any text that spells a value writes as that value does, and
// gives that value back through its nodes.
TEST(JsonRoundTrip, AnySpellingReadsAsTheValueItSpells) {
  ValueGenerator generator(31337);
  LooseWriter loose(4242);
  for (int i = 0; i < 3'000; ++i) {
    const JsonValue value = generator.value(4);
    const std::string expected = writeJson(value);
    const std::string text = loose.write(value);
    const std::optional<JsonDocument> document = parseJson(text);
    ASSERT_TRUE(document) << text;
    // The nodes and the tree made from them must both give the strict text, so a slip in decoding,
    // name order or the choice among repeated names shows up on either path.
    EXPECT_EQ(writeJson(document->root()), expected) << text;
    EXPECT_EQ(writeJson(document->root().toValue()), expected) << text;
  }
}

}  // namespace
}  // namespace plugseal::json
