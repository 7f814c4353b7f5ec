#pragma once
// The state a page reads from a state in its short form (`state` with its
// zones written as [], and `stateCards`: sessions/state_document.h), for the
// tests that check that the short form says what the whole text says. Works
// on ordered documents, so that a card's members come back in their order.
// False when the short form does not fit the state.

#include <nlohmann/json.hpp>

namespace qm::test {

inline bool expand_short_state(nlohmann::ordered_json& state, const nlohmann::ordered_json& cards) {
  using nlohmann::ordered_json;
  if (!state.is_object() || !state.contains("players") || !cards.contains("faces") || !cards.contains("zones")) {
    return false;
  }
  const ordered_json& faces = cards["faces"];
  for (const ordered_json& zone : cards["zones"]) {
    const size_t player = zone[0].get<size_t>();
    const std::string name = zone[1].get<std::string>();
    ordered_json& list = state["players"].at(player).at(name);
    if (!list.is_array() || !list.empty()) return false;
    const ordered_json& numbers = zone[2];
    for (size_t i = 0; i < numbers.size(); ++i) {
      const ordered_json& face = faces.at(numbers[i].get<size_t>());
      const long place = face[0].get<long>();
      ordered_json card = ordered_json::object();
      long n = 0;
      for (const auto& [key, value] : face[1].items()) {
        if (n++ == place) card["id"] = numbers.at(++i);
        card[key] = value;
      }
      if (n == place) card["id"] = numbers.at(++i);
      list.push_back(std::move(card));
    }
  }
  return true;
}

}  // namespace qm::test
