#include "update/release_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace qm::update {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kSig = R"("signature":{"alg":"ed25519","key":"2099-01","value":"QQ=="})";

std::string manifest_with(const std::string& fields) {
  return "{" + fields + R"(,"url":"https://o/x","size":1048576,"sha256":"ab",)" + kSig + "}";
}

const std::string kBase = R"("schema":1,"version":"0.2.79","tag":"v0.2.79")";

struct Case {
  const char* name;
  bool list;  // the text is a release list (else a manifest)
  std::string text;
  const char* error;  // nullptr: readable; otherwise the fault's start
};

class RecordText : public ::testing::TestWithParam<Case> {};

TEST_P(RecordText, ReadsOrRefusesWithItsFault) {
  const Case& c = GetParam();
  std::string error;
  if (c.list) {
    auto r = parse_release_list(c.text);
    if (!r) error = r.message();
  } else {
    auto r = parse_manifest(c.text);
    if (!r) error = r.message();
  }
  if (c.error == nullptr) {
    EXPECT_EQ(error, "") << c.name;
  } else {
    EXPECT_THAT(error, StartsWith(c.error)) << c.name;
    // Matched with the standard library's regex: GoogleTest's own on Windows
    // knows no bracket classes.
    EXPECT_TRUE(std::regex_match(error, std::regex(".* at line [0-9]+ column [0-9]+")))
        << c.name << ": " << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordText,
    ::testing::Values(
        Case{"one release without tag spoils the list", true,
             R"([{"tag_name":"v1.0.0"},{"draft":false},{"tag_name":"v2.0.0"}])",
             "missing field `tag_name`"},
        Case{"draft null", true, R"([{"tag_name":"v1","draft":null}])",
             "invalid type: null, expected a boolean"},
        Case{"asset size as string", true,
             R"([{"tag_name":"v1","assets":[{"name":"a","browser_download_url":"u","size":"5"}]}])",
             "invalid type: string \"5\", expected u64"},
        Case{"unknown keys skipped, nested too", true,
             R"([{"id":1,"x":{"a":[{"b":[]}]},"tag_name":"v1","assets":[{"name":"a","browser_download_url":"u","content_type":"t","uploader":{"login":"x"}}]}])",
             nullptr},
        Case{"empty list", true, " [ ] \n", nullptr},
        Case{"top value an object", true, R"({"tag_name":"v1"})",
             "invalid type: map, expected a sequence"},
        Case{"garbage after the list", true, "[] x", "trailing characters"},
        Case{"empty release array", true, "[[]]",
             "invalid length 0, expected struct Release with 4 elements"},
        Case{"asset array of one value", true, R"([["v1",false,false,[["a"]]]])",
             "invalid length 1, expected struct Asset with 3 elements"},
        Case{"release array of five values", true, R"([["v1",false,false,[],1]])",
             "trailing characters"},
        Case{"escaped key matches", true, R"([{"tag\u005fname":"v1"}])", nullptr},
        Case{"duplicate version", false, manifest_with(kBase + R"(,"version":"0.2.80")"),
             "duplicate field `version`"},
        Case{"policy Required", false, manifest_with(kBase + R"(,"policy":"Required")"),
             "unknown variant `Required`, expected one of `optional`, `recommended`, `required`"},
        Case{"policy number", false, manifest_with(kBase + R"(,"policy":5)"), "expected value"},
        Case{"policy object with value", false, manifest_with(kBase + R"(,"policy":{"required":1})"),
             "invalid type: integer `1`, expected unit"},
        Case{"policy empty object", false, manifest_with(kBase + R"(,"policy":{})"),
             "invalid type: map"},
        Case{"policy two members", false,
             manifest_with(kBase + R"(,"policy":{"optional":null,"required":null})"),
             "invalid type: map"},
        Case{"policy object form", false, manifest_with(kBase + R"(,"policy":{"required":null})"),
             nullptr},
        Case{"policy null", false, manifest_with(kBase + R"(,"policy":null)"), nullptr},
        Case{"schema 1.0", false,
             manifest_with(R"("schema":1.0,"version":"0.2.79","tag":"v0.2.79")"),
             "invalid type: floating point `1.0`, expected u32"},
        Case{"schema 1e0", false,
             manifest_with(R"("schema":1e0,"version":"0.2.79","tag":"v0.2.79")"),
             "invalid type: floating point"},
        Case{"schema -1", false,
             manifest_with(R"("schema":-1,"version":"0.2.79","tag":"v0.2.79")"),
             "invalid value: integer `-1`, expected u32"},
        Case{"schema past 32 bits", false,
             manifest_with(R"("schema":4294967296,"version":"0.2.79","tag":"v0.2.79")"),
             "invalid value"},
        Case{"schema 2 readable", false,
             manifest_with(R"("schema":2,"version":"0.2.79","tag":"v0.2.79")"), nullptr},
        Case{"size past 64 bits", false,
             R"({"schema":1,"version":"1.0.0","tag":"v1.0.0","url":"u","size":18446744073709551616,"sha256":"a",)" +
                 kSig + "}",
             "invalid type: floating point"},
        Case{"size -1", false,
             R"({"schema":1,"version":"1.0.0","tag":"v1.0.0","url":"u","size":-1,"sha256":"a",)" +
                 kSig + "}",
             "invalid value"},
        Case{"no signature", false,
             R"({"schema":1,"version":"1.0.0","tag":"v1.0.0","url":"u","size":1,"sha256":"a"})",
             "missing field `signature`"},
        Case{"signature without value", false,
             R"({"schema":1,"version":"1.0.0","tag":"v1.0.0","url":"u","size":1,"sha256":"a","signature":{"alg":"ed25519","key":"k"}})",
             "missing field `value`"},
        Case{"manifest array of eleven", false,
             R"([1,"0.2.79","v0.2.79",null,null,null,null,null,"u",1,"a"])",
             "invalid length 11, expected struct Manifest with 12 elements"},
        Case{"manifest array of thirteen", false,
             R"([1,"0.2.79","v0.2.79",null,null,null,null,null,"u",1,"a",["ed25519","k","v"],0])",
             "trailing characters"},
        Case{"manifest wrong top type", false, "\"text\"",
             "invalid type: string \"text\", expected struct Manifest"},
        Case{"byte-order mark", false, "\xEF\xBB\xBF{}", "expected value"}),
    [](const ::testing::TestParamInfo<Case>& info) { return "row" + std::to_string(info.index); });

TEST(ReleaseRecords, DefaultsOfAbsentFields) {
  auto list = parse_release_list(
      R"([{"tag_name":"v1.0.0"},{"tag_name":"v2","draft":true,"prerelease":true,"assets":[{"name":"release.json","browser_download_url":"u"}]}])");
  ASSERT_TRUE(list) << list.message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (Release{"v1.0.0", false, false, {}}));
  EXPECT_EQ((*list)[1], (Release{"v2", true, true, {Asset{"release.json", "u", 0}}}));
}

TEST(ReleaseRecords, ArrayFormReadsLikeObjectForm) {
  auto object = parse_manifest(
      R"({"schema":1,"version":"0.2.79","tag":"v0.2.79","policy":{"optional":null},"extra":[1,{"a":2}],"url":"u","size":1048576,"sha256":"AB","signature":{"alg":"ed25519","key":"2099-01","value":"QQ=="}})");
  auto array = parse_manifest(
      R"([1,"0.2.79","v0.2.79",null,"optional",null,null,null,"u",1048576,"AB",["ed25519","2099-01","QQ=="]])");
  ASSERT_TRUE(object) << object.message();
  ASSERT_TRUE(array) << array.message();
  EXPECT_EQ(*object, *array);
  EXPECT_EQ(object->policy, Policy::optional);
  EXPECT_FALSE(object->channel.has_value());
}

TEST(ReleaseRecords, NestingLimitCoversSkippedValues) {
  const auto nested = [](int depth) {  // the top array counts as the first level
    return R"([{"tag_name":"v1","deep":)" + std::string(depth - 2, '[') +
           std::string(depth - 2, ']') + "}]";
  };
  EXPECT_TRUE(parse_release_list(nested(100)));
  auto refused = parse_release_list(nested(200));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.message(), StartsWith("recursion limit exceeded at line 1 column "));
}

// Texts from the release host keep to their line and their order: control
// characters, the line and paragraph separators and the bidirectional
// marks, embedding, override and isolate controls are replaced; their
// neighbours in the code charts are not. A pile of combining marks is cut
// to a few.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ReleaseRecords, TextsLoseWhatBreaksOrReordersALine) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\u2028b", "a\uFFFDb"},          {"a\u2029b", "a\uFFFDb"},
      {"\u202A\u202B\u202C\u202D\u202E", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\u2066\u2067\u2068\u2069", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"1.0\u202Egpj.exe", "1.0\uFFFDgpj.exe"}, {"x\n\x1b[2K\u0085y", "x\uFFFD\uFFFD[2K\uFFFDy"},
      {"\u2027\u202F\u2065\u206A\u2060", "\u2027\u202F\u2065\u206A\u2060"},
      {"caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c"},
      // The direction marks reorder as the controls do; their neighbours
      // stay.
      {"2026-01\u200F 0.2.78 -> 9.9.9", "2026-01\uFFFD 0.2.78 -> 9.9.9"},
      {"\u200E\u200F\u061C", "\uFFFD\uFFFD\uFFFD"},
      {"\u200D\u2010\u061B\u061D", "\u200D\u2010\u061B\u061D"},
      // A few combining marks on a character stay, a pile of them does not.
      {"Vie\u0302\u0323t", "Vie\u0302\u0323t"},
      {"a\u0301\u0302\u0303\u0304b", "a\u0301\u0302\u0303\u0304b"},
      {"a" + repeated("\u0301", 72) + "b\u0302", "a" + repeated("\u0301", 4) + "b\u0302"},
      {"x" + repeated("\u0489\u20DD", 10), "x\u0489\u20DD\u0489\u20DD"},
  };
  for (const auto& [text, clean] : cases) {
    EXPECT_EQ(without_control_chars(text), clean) << text;
    EXPECT_EQ(capped_text(text, 200), clean) << text;
  }
}

TEST(ReleaseRecords, EchoedTextsAreCapped) {
  const std::string long_name(5000, 'x');
  auto r = parse_manifest(manifest_with(kBase + R"(,"policy":")" + long_name + "\""));
  ASSERT_FALSE(r);
  EXPECT_LT(r.message().size(), 300u);
  EXPECT_EQ(capped_text("abc", 2), "ab\u2026");
  EXPECT_EQ(capped_text("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
}

}  // namespace
}  // namespace qm::update
