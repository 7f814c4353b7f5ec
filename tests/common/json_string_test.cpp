// The one JSON string writer: its two forms against the JSON library's own
// escapes, byte for byte, with the differences each form keeps.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/json_reader.h"
#include "common/json_string.h"

namespace qm {
namespace {

using Swaps = std::vector<std::pair<std::string, std::string>>;

std::string replaced(std::string text, const Swaps& swaps) {
  for (const auto& [from, to] : swaps) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

std::string written(std::string_view text, JsonStringForm form) {
  std::string out = "[";  // text before the string stays as it was
  append_json_string(out, text, form);
  return out;
}

std::vector<std::string> cases() {
  std::vector<std::string> out{"",
                               "plain",
                               "quote \" back \\ slash",
                               "\n\r\t\b\f\x01\x1f\x7f",
                               "caf\xC3\xA9 \xF0\x9F\x83\x8F",
                               "</script><",
                               "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7 \xE2\x82\xAC",
                               "ends in \xE2\x80\xA8",
                               std::string("nul\0in", 6)};
  for (int c = 0; c < 0x80; ++c) out.emplace_back(1, static_cast<char>(c));
  return out;
}

TEST(JsonString, PlainFormWritesControlCharactersAsHexButNewlineReturnAndTab) {
  for (const std::string& text : cases()) {
    const std::string expected =
        "[" + replaced(to_compact(Json(text)), {{"\\b", "\\u0008"}, {"\\f", "\\u000c"}});
    EXPECT_EQ(written(text, JsonStringForm::plain), expected) << expected;
  }
  EXPECT_EQ(written("a\x08" "b\x0c\"", JsonStringForm::plain), R"(["a\u0008b\u000c\"")");
}

TEST(JsonString, ScriptFormAlsoEscapesWhatCouldEndTheScriptOrTheLine) {
  for (const std::string& text : cases()) {
    const std::string expected =
        "[" + replaced(to_compact(Json(text)),
                       {{"<", "\\u003c"}, {"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"}});
    EXPECT_EQ(written(text, JsonStringForm::script), expected) << expected;
  }
  EXPECT_EQ(written("</script>\xE2\x80\xA8\b", JsonStringForm::script), R"(["\u003c/script>\u2028\b")");
}

}  // namespace
}  // namespace qm
