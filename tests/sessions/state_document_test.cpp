#include "sessions/state_document.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support/short_state_expand.h"
#include "test_support/state_delta_apply.h"

namespace qm {
namespace {

std::string nested(size_t depth) {
  return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// Whatever simdjson takes or refuses, the verdict is the strict reader's.
TEST(StateDocument, TheCheckGivesTheStrictReadersVerdict) {
  const std::vector<std::string> texts = {
      R"({"ended":true,"players":[]})",
      R"({"ended":"true"})",
      R"({"ended":false,"ended":true})",
      R"({"ended":{"x":1}})",
      R"({"n":-0,"big":18446744073709551616,"f":1.5e3})",
      R"({"huge":1e400})",
      R"({"s":"\ud800"})",
      R"({"s":"\u00e9\ud83d\ude00"})",
      "[1,2]",
      "\"text\"",
      "",
      "{\"a\":1,}",
      "{\"a\":1} x",
      "\xEF\xBB\xBF{}",
      nested(128),
      nested(129),
      // Cut short: the room a read leaves past the text is no part of it.
      "{\"a\":\"x",
      "{\"a\":1",
      "{\"a\":[1,",
  };
  for (const std::string& text : texts) {
    const CheckedState checked = check_state_text(text);
    // The same text read into a string of its own, parsed where it lies.
    std::string read = text;
    const CheckedState in_place = check_read_state_text(read);
    EXPECT_EQ(read, text);
    EXPECT_EQ(in_place.fault, checked.fault) << text;
    EXPECT_EQ(in_place.message, checked.message) << text;
    EXPECT_EQ(in_place.ended, checked.ended) << text;
    EXPECT_EQ(in_place.tree != nullptr, checked.tree != nullptr) << text;
    const Result<Json> strict = parse_json_strict(text);
    if (!strict) {
      EXPECT_EQ(checked.fault, CheckedState::Fault::not_json) << text;
      EXPECT_EQ(checked.message, strict.message()) << text;
    } else if (!strict->is_object()) {
      EXPECT_EQ(checked.fault, CheckedState::Fault::not_object) << text;
    } else {
      EXPECT_EQ(checked.fault, CheckedState::Fault::none) << text;
      const auto ended = strict->find("ended");
      const bool ended_true = ended != strict->end() && *ended == Json(true);
      EXPECT_EQ(checked.ended && *checked.ended == Json(true), ended_true) << text;
    }
  }
}

// The steps from one version to the next, applied to the first as a page
// parsed it, give the second; the steps stay small where little changed.
TEST(StateDocument, TheDeltaTurnsTheOldVersionIntoTheNew) {
  struct Case {
    const char* name;
    std::string from, to;
    size_t most_bytes;  // the steps' text at most
  };
  std::string cards;
  for (int i = 0; i < 200; ++i) cards += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"key":"Card_Std"})";
  const std::string deck = "[" + cards + "]";
  const std::string shorter = "[" + cards.substr(0, cards.rfind(",{")) + "]";
  const std::vector<Case> cases = {
      {"times", R"({"updatedMs":1000,"events":3,"players":)" + deck + "}",
       R"({"updatedMs":3000,"events":4,"players":)" + deck + "}", 80},
      {"a card moved from the deck's end to the hand",
       R"({"p":[{"deck":)" + deck + R"(,"hand":[]}]})", R"({"p":[{"deck":)" + shorter + R"(,"hand":[{"id":199,"key":"Card_Std"}]}]})", 120},
      {"a card taken from the middle", R"({"deck":[1,2,3,4,5]})", R"({"deck":[1,2,4,5]})", 60},
      {"members added and removed", R"({"a":1,"b":{"c":2,"d":3}})", R"({"a":1,"b":{"c":2,"e":[true,null]},"f":"x"})", 200},
      {"a type changed", R"({"a":[1,2],"b":{"c":1}})", R"({"a":{"x":1},"b":[1]})", 200},
      {"arrays inside arrays", R"({"m":[[1,2],[3],[4,5,6]]})", R"({"m":[[1,2],[3,9],[4,6]]})", 200},
      {"texts and numbers", R"({"s":"plain","n":1,"f":0.5})",
       "{\"s\":\"q\\\"uo\\\\te\\n\\u0001\xE2\x80\xA8\xC3\xA9</script>\",\"n\":-12,\"f\":1.0000000000000002,\"g\":1e300}", 200},
      {"a member named like the prototype", R"({"__proto__":{"a":1},"x":1})", R"({"__proto__":{"a":2},"x":1})", 200},
      {"a member given twice inside", R"({"a":{"k":1,"k":2},"b":1})", R"({"a":{"k":1,"k":3},"b":1})", 200},
      {"nothing changed", R"({"a":[1,{"b":2}]})", R"({"a":[1,{"b":2}]})", 2},
  };
  for (const Case& c : cases) {
    const CheckedState from = check_state_text(c.from);
    const CheckedState to = check_state_text(c.to);
    ASSERT_TRUE(from.tree && to.tree) << c.name;
    const auto steps = state_delta(*from.tree, *to.tree);
    ASSERT_TRUE(steps) << c.name;
    EXPECT_LE(steps->size(), c.most_bytes) << c.name << ": " << *steps;
    Json doc = parse_json_strict(c.from).value();
    const Result<Json> parsed = parse_json_strict(*steps);
    ASSERT_TRUE(parsed) << c.name << ": " << *steps;
    ASSERT_TRUE(test::apply_state_delta(doc, *parsed)) << c.name << ": " << *steps;
    EXPECT_EQ(doc, parse_json_strict(c.to).value()) << c.name << ": " << *steps;
  }
  // A member given twice at the top: no steps, the whole text says it.
  const CheckedState twice = check_state_text(R"({"a":1,"a":2})");
  const CheckedState once = check_state_text(R"({"a":3})");
  EXPECT_FALSE(state_delta(*once.tree, *twice.tree));
}

// The short form says what the whole text says: each zone of cards comes
// back with its cards' members in their order, the id where it stood, and
// cards alike written once; what it cannot say is left to the whole text.
TEST(StateDocument, TheShortFormGivesTheSameStateWithEachFaceOnce) {
  std::string deck;
  for (int i = 0; i < 300; ++i) {
    deck += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) +
            R"(,"key":"Card)" + std::to_string(i % 3) + R"(_Std","name":"Card \")" + std::to_string(i % 3) +
            R"(\"","creator":null})";
  }
  const std::string odd =
      R"({"key":"A","id":7,"name":"x"},{"key":"A","name":"x"},{"key":"A","name":"x","id":{"n":[1]}},)"
      R"({"id":8,"__proto__":{"x":1},"key":"B","extra":[1,{"deep":2.5}]},{"id":-3,"key":"\u00e9\n"})";
  const std::string state = R"({"phase":"Draw","players":[{"index":0,"deck":[)" + deck +
                            R"(],"hand":[)" + odd + R"(],"graveyard":[],"created":[1,{"id":2}],"decklist":[{"key":"k"}]},)"
                            R"({"index":1,"hand":[{"id":9}],"mana":3}],"result":null})";
  const CheckedState checked = check_state_text(state);
  ASSERT_TRUE(checked.tree);
  const std::optional<ShortState> short_form = short_state_text(*checked.tree);
  ASSERT_TRUE(short_form);
  EXPECT_LT(short_form->state.size() + short_form->cards.size(), state.size() / 4);
  nlohmann::ordered_json expanded = nlohmann::ordered_json::parse(short_form->state);
  const nlohmann::ordered_json cards = nlohmann::ordered_json::parse(short_form->cards);
  // Three faces for the deck's 300 cards, five for the odd hand, one more.
  EXPECT_EQ(cards["faces"].size(), 9u) << short_form->cards;
  EXPECT_EQ(expanded["players"][0]["created"], nlohmann::ordered_json::parse("[1,{\"id\":2}]"));
  ASSERT_TRUE(test::expand_short_state(expanded, cards)) << short_form->cards;
  EXPECT_EQ(expanded.dump(), nlohmann::ordered_json::parse(state).dump());

  // Nothing to shorten, or a member given twice on the way: the whole text.
  for (const char* text : {R"({"players":[{"deck":[],"hand":[1,2]}]})", R"({"players":[{"deck":[{"id":1}]}],"players":[]})",
                           R"({"players":[{"deck":[{"id":1}],"deck":[]}]})", R"({"players":[{"deck":[{"id":1,"id":2}]}]})",
                           R"({"players":[{"deck":[{"id":1}]},2]})", R"({"players":{"deck":[{"id":1}]}})"}) {
    const CheckedState plain = check_state_text(text);
    ASSERT_TRUE(plain.tree) << text;
    EXPECT_FALSE(short_state_text(*plain.tree)) << text;
  }
}

}  // namespace
// A match changing back and forth, as the host holds it: the current version
// and the one before are held, and each new version is parsed into the
// memory of the one dropped (larger or smaller, or given back). The steps
// between the held versions stay right whichever memory each was parsed in.
TEST(StateDocument, VersionsParsedIntoTheMemoryOfDroppedOnesStayApart) {
  const auto version = [](int n) {
    std::string cards;
    for (int i = 0; i < 50 + n * 7 % 30; ++i) {
      cards += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i * n) + R"(,"key":"Card)" +
               std::string(static_cast<size_t>(n % 5), 'x') + R"(_Std"})";
    }
    return R"({"updatedMs":)" + std::to_string(1000 * n) + R"(,"deck":[)" + cards + "]}";
  };
  std::shared_ptr<const StateTree> before = check_state_text(version(1)).tree;
  std::shared_ptr<const StateTree> now = check_state_text(version(2)).tree;
  for (int n = 3; n < 12; ++n) {
    if (n == 7) release_spare_state_document();
    std::string text = version(n);
    CheckedState next = check_read_state_text(text);
    ASSERT_TRUE(next.tree) << n;
    before = std::move(now);
    now = std::move(next.tree);
    // The text the steps were made from is gone: they come from the trees.
    text.assign(text.size(), ' ');
    const auto steps = state_delta(*before, *now);
    ASSERT_TRUE(steps) << n;
    Json doc = parse_json_strict(version(n - 1)).value();
    ASSERT_TRUE(test::apply_state_delta(doc, parse_json_strict(*steps).value())) << n;
    EXPECT_EQ(doc, parse_json_strict(version(n)).value()) << n;
  }
}

}  // namespace qm
