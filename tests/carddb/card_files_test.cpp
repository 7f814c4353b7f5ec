// Card files read as records: the build's reader (simdjson where the build
// has it) against the strict reader, on a table of texts at the edges of the
// JSON and record rules. Both must give the same outcome, and the outcome must
// be the expected one.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "carddb/card_files.h"

namespace qm::carddb {
namespace {

enum class Outcome { not_json, no_record, record };

// The text followed by the tail the reader may read ahead into.
struct Padded {
  explicit Padded(std::string_view text) : bytes(text), size(text.size()) {
    bytes.append(CardFileReader::kTailBytes, '\0');
  }
  std::string_view view() const { return std::string_view(bytes.data(), size); }
  std::string bytes;
  size_t size;
};

template <class Record>
Outcome outcome_of(const CardFile<Record>& file) {
  if (!file.parsed) return Outcome::not_json;
  return file.record ? Outcome::record : Outcome::no_record;
}

std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct Case {
  const char* what;
  std::string text;
  Outcome outcome;
};

TEST(CardFiles, ReaderAgreesWithTheStrictReaderOnBaseFiles) {
  using enum Outcome;
  const Case cases[] = {
      {"plain", R"({"Key":"A","ManaCost":3,"Name":"x"})", record},
      {"member twice", R"({"Key":"A","Key":"B"})", no_record},
      {"null member twice", R"({"Key":"A","Name":null,"Name":null})", no_record},
      {"other key twice", R"({"Key":"A","Other":1,"Other":2})", record},
      {"argument twice, last kept", R"({"Key":"A","DescriptionArguments":{"d":1,"d":2}})", record},
      {"escaped member name", R"({"K\u0065y":"A"})", record},
      {"member name differs in case", R"({"key":"A","mANACOST":"x"})", record},
      {"NUL inside a string", std::string("{\"Key\":\"A\0\"}", 12), not_json},
      {"NUL after the value", std::string("{\"Key\":\"A\"}\0", 12), not_json},
      {"escaped NUL", R"({"Key":"A\u0000"})", record},
      {"byte-order mark", "\xEF\xBB\xBF{\"Key\":\"A\"}", not_json},
      {"not UTF-8", "{\"Key\":\"\xC0\x80\"}", not_json},
      {"UTF-8 surrogate", "{\"Key\":\"\xED\xA0\x80\"}", not_json},
      {"lone escaped surrogate", R"({"Key":"\ud800"})", not_json},
      {"escaped pair", R"({"Key":"\ud83d\ude00"})", record},
      {"trailing text", R"({"Key":"A"} x)", not_json},
      {"two values", R"({"Key":"A"}{})", not_json},
      {"trailing white space", "{\"Key\":\"A\"} \t\r\n", record},
      {"form feed is not white space", "\f{\"Key\":\"A\"}", not_json},
      {"empty", "", not_json},
      {"only white space", "  \n", not_json},
      {"128 deep", R"({"Key":"A","Unused":)" + nested(127) + "}", record},
      {"129 deep", R"({"Key":"A","Unused":)" + nested(128) + "}", not_json},
      {"huge integer elsewhere", R"({"Key":"A","Unused":123456789012345678901234567890})", record},
      {"huge integer as mana", R"({"Key":"A","ManaCost":18446744073709551616})", no_record},
      {"number overflow", R"({"Key":"A","Unused":1e400})", not_json},
      {"number underflow", R"({"Key":"A","Unused":1e-400})", record},
      {"largest mana", R"({"Key":"A","ManaCost":9223372036854775807})", record},
      {"mana past the largest", R"({"Key":"A","ManaCost":9223372036854775808})", no_record},
      {"smallest mana", R"({"Key":"A","ManaCost":-9223372036854775808})", record},
      {"mana below the smallest", R"({"Key":"A","ManaCost":-9223372036854775809})", no_record},
      {"minus zero", R"({"Key":"A","Power":-0})", record},
      {"minus zero fraction", R"({"Key":"A","Power":-0.0})", no_record},
      {"fraction", R"({"Key":"A","Power":3.0})", no_record},
      {"exponent", R"({"Key":"A","Power":1e2})", no_record},
      {"quoted number", R"({"Key":"A","Power":"3"})", no_record},
      {"boolean", R"({"Key":"A","Health":true})", no_record},
      {"leading zero", R"({"Key":"A","Power":03})", not_json},
      {"plus sign", R"({"Key":"A","Power":+3})", not_json},
      {"text as number", R"({"Key":"A","CardNumber":7})", no_record},
      {"arguments null", R"({"Key":"A","DescriptionArguments":null})", no_record},
      {"arguments array", R"({"Key":"A","DescriptionArguments":[1]})", no_record},
      {"arguments of every kind",
       R"({"Key":"A","DescriptionArguments":{"i":3,"n":-4,"u":18446744073709551615,)"
       R"("f":2.0,"g":0.1,"h":1e-400,"b":true,"z":null,"s":"t","a":[1,{"x":1,"x":2}],)"
       R"("big":123456789012345678901234567890}})",
       record},
      {"invalid escape", R"({"Key":"\q"})", not_json},
      {"raw tab in a string", "{\"Key\":\"a\tb\"}", not_json},
      {"misspelt literal", R"({"Key":"A","Unused":tru})", not_json},
      {"missing colon", R"({"Key" "A"})", not_json},
      {"trailing comma", R"({"Key":"A",})", not_json},
      {"array form", R"(["A","Name",null,null,null,null,3])", record},
      {"array form, full", R"(["A",null,null,null,null,null,1,2,3,"a","b","c",{"x":1}])", record},
      {"array form, too long", R"(["A",null,null,null,null,null,1,2,3,"a","b","c",{},0])", no_record},
      {"array form, arguments null", R"(["A",null,null,null,null,null,1,2,3,"a","b","c",null])", no_record},
      {"array form, wrong type", R"(["A",1])", no_record},
      {"a string", R"("just text")", no_record},
      {"a number", "3", no_record},
      {"null", "null", no_record},
  };
  CardFileReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Padded text(c.text);
    const CardFile<RawBase> strict = read_base_text_strict(text.view());
    const CardFile<RawBase> fast = reader.base(text.view());
    EXPECT_EQ(outcome_of(strict), c.outcome);
    EXPECT_EQ(outcome_of(fast), c.outcome);
    EXPECT_EQ(fast, strict);
    if (fast.record && strict.record) {
      // Same values, and the same kinds of numbers as the strict reader keeps.
      EXPECT_EQ(fast.record->descriptionArguments.dump(), strict.record->descriptionArguments.dump());
    }
  }
}

TEST(CardFiles, ReaderAgreesWithTheStrictReaderOnVariantFiles) {
  using enum Outcome;
  const Case cases[] = {
      {"plain", R"({"BaseKey":"A","VariantSuffix":"S","Tier":2,"Key":"ignored"})", record},
      {"member twice", R"({"BaseKey":"A","VariantSuffix":"S","Tier":1,"Tier":1})", no_record},
      {"base member in a variant, twice", R"({"BaseKey":"A","ManaCost":1,"ManaCost":"x"})", record},
      {"tier as fraction", R"({"BaseKey":"A","Tier":1.5})", no_record},
      {"tier past the largest", R"({"BaseKey":"A","Tier":9223372036854775808})", no_record},
      {"texts null", R"({"BaseKey":null,"Edition":null,"Artist":""})", record},
      {"array form", R"(["A","S","n","t","r",4,"f","a","s","e","v"])", record},
      {"array form, too long", R"(["A","S","n","t","r",4,"f","a","s","e","v",0])", no_record},
      {"huge integer elsewhere", R"({"BaseKey":"A","X":[123456789012345678901234567890]})", record},
      {"not JSON", "{", not_json},
  };
  CardFileReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Padded text(c.text);
    const CardFile<RawVariant> strict = read_variant_text_strict(text.view());
    const CardFile<RawVariant> fast = reader.variant(text.view());
    EXPECT_EQ(outcome_of(strict), c.outcome);
    EXPECT_EQ(outcome_of(fast), c.outcome);
    EXPECT_EQ(fast, strict);
  }
}

TEST(CardFiles, RecordsKeepTheirValues) {
  CardFileReader reader;
  const Padded base_text(
      R"({"Key":"K\u00e9","Name":"N","ManaCost":-0,"Power":-7,)"
      R"("DescriptionArguments":{"d":3,"d":4,"f":2.5},"Unused":{"Key":"other"}})");
  const auto base = reader.base(base_text.view());
  ASSERT_TRUE(base.record);
  EXPECT_EQ(base.record->key, "K\xC3\xA9");
  EXPECT_EQ(base.record->name, "N");
  EXPECT_EQ(base.record->manaCost, 0);
  EXPECT_EQ(base.record->power, -7);
  EXPECT_FALSE(base.record->health);
  EXPECT_EQ(base.record->descriptionArguments.dump(), R"({"d":4,"f":2.5})");

  const Padded variant_text(R"(["B","S",null,"Unit"])");
  const auto variant = reader.variant(variant_text.view());
  ASSERT_TRUE(variant.record);
  EXPECT_EQ(variant.record->baseKey, "B");
  EXPECT_EQ(variant.record->variantSuffix, "S");
  EXPECT_FALSE(variant.record->name);
  EXPECT_EQ(variant.record->type, "Unit");
}

}  // namespace
}  // namespace qm::carddb
