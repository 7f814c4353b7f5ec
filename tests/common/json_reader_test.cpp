#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Case {
  const char* name;
  std::string text;
  JsonParseOptions options;
  bool ok;
  const char* expect;  // compact text on success, error on failure ("" = don't check)
};

TEST(StrictJsonReader, TableOfDocuments) {
  const Case cases[] = {
      {"plain object", R"({"b":1,"a":2})", {}, true, R"({"a":2,"b":1})"},
      {"white space after", "{\"a\":1} \r\n\t", {}, true, R"({"a":1})"},
      {"trailing data", R"({"a":1} x)", {}, false, ""},
      {"two values", "1 2", {}, false, ""},
      {"empty text", "", {}, false, ""},
      {"depth 128", nested(128), {}, true, ""},
      {"depth 129", nested(129), {}, false, "recursion limit exceeded at line 1 column 129"},
      {"duplicate kept last", R"({"a":1,"a":2})", {}, true, R"({"a":2})"},
      {"duplicate refused", R"({"a":1,"a":2})", {Bom::refuse, Duplicates::refuse}, false,
       "duplicate field `a` at line 1 column 10"},
      {"nested duplicate refused", "{\"x\":{\"k\":1},\n\"y\":{\"k\":1,\"k\":2}}",
       {Bom::refuse, Duplicates::refuse}, false, "duplicate field `k` at line 2 column 14"},
      {"same key in sibling objects", R"({"x":{"k":1},"y":{"k":2}})",
       {Bom::refuse, Duplicates::refuse}, true, R"({"x":{"k":1},"y":{"k":2}})"},
      {"bom stripped", "\xEF\xBB\xBF{\"a\":1}", {Bom::strip_one}, true, R"({"a":1})"},
      {"two boms", "\xEF\xBB\xBF\xEF\xBB\xBF{}", {Bom::strip_one}, false, ""},
      {"bom refused", "\xEF\xBB\xBF{}", {Bom::refuse}, false, ""},
      {"keys sorted at depth", R"({"z":{"y":1,"b":[{"d":1,"c":2}]},"a":0})", {}, true,
       R"({"a":0,"z":{"b":[{"c":2,"d":1}],"y":1}})"},
      {"syntax error position", "{\n  \"a\": tru\n}", {}, false, ""},
      // The reader underneath stops at a NUL byte; nothing after one may pass.
      {"text after a NUL", std::string("{\"a\":1}\0{\"junk\"", 15), {}, false,
       "trailing characters at line 1 column 8"},
      {"NUL after white space", std::string("[1] \n\0", 6), {}, false,
       "trailing characters at line 2 column 1"},
      {"NUL alone after a value", std::string("1\0", 2), {Bom::strip_one, Duplicates::refuse},
       false, ""},
      {"NUL before the value", std::string("\0{}", 3), {}, false, ""},
      {"NUL inside a value", std::string("{\"a\":\0 1}", 8), {}, false, ""},
      {"NUL inside a string", std::string("[\"a\0b\"]", 7), {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_json_strict(c.text, c.options);
    ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? to_compact(*parsed) : parsed.message());
    if (std::string(c.expect).empty()) continue;
    if (c.ok) {
      EXPECT_EQ(to_compact(*parsed), c.expect);
    } else {
      EXPECT_EQ(parsed.message(), c.expect);
    }
  }
}

TEST(StrictJsonReader, FaultNamesLineAndColumn) {
  auto parsed = parse_json_strict("{\n  \"a\": tru\n}");
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.message().find(" at line 2 column "), std::string::npos) << parsed.message();
  EXPECT_EQ(parsed.message().find("json.exception"), std::string::npos) << parsed.message();
}

TEST(StrictJsonReader, IntegerRanges) {
  auto v = [](const char* text) { return parse_json_strict(text).value(); };
  EXPECT_EQ(json_u64(v("18446744073709551615")), 18446744073709551615ull);
  EXPECT_FALSE(json_u64(v("18446744073709551616")));  // beyond u64 reads as a float
  EXPECT_FALSE(json_u64(v("-1")));
  EXPECT_FALSE(json_u64(v("1.0")));
  EXPECT_FALSE(json_u64(v("1e3")));
  EXPECT_EQ(json_u32(v("4294967295")), 4294967295u);
  EXPECT_FALSE(json_u32(v("4294967296")));
  EXPECT_EQ(json_i32(v("-2147483648")), -2147483647 - 1);
  EXPECT_FALSE(json_i32(v("2147483648")));
  EXPECT_EQ(json_i64(v("9223372036854775807")), 9223372036854775807ll);
  EXPECT_FALSE(json_i64(v("9223372036854775808")));
  EXPECT_FALSE(json_u8(v("256")));
}

TEST(StrictJsonReader, OrderedCopyKeepsSortedKeysAndNumbers) {
  auto value = parse_json_strict(R"({"b":[1,-2,3.5,"x",null,true],"a":{}})").value();
  OrderedJson reply = OrderedJson::object();
  reply["z"] = 1;
  reply["state"] = to_ordered(value);
  EXPECT_EQ(to_compact(reply), R"({"z":1,"state":{"a":{},"b":[1,-2,3.5,"x",null,true]}})");
}

TEST(StrictJsonReader, CompactWriteReplacesInvalidUtf8) {
  Json value = std::string("a\xFF" "b");
  EXPECT_EQ(to_compact(value), "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace qm
