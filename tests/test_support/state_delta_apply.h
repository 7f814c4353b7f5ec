#pragma once
// Applies the steps of a state delta (sessions/state_document.h) to a parsed
// document, as a page does, for the tests that check that a delta gives the
// new document. False on a step that does not fit the document.

#include <string>

#include "common/json_reader.h"

namespace qm::test {

// The member or element of `at` that `step` names, or null.
inline Json* state_delta_child(Json& at, const Json& step) {
  if (step.is_string() && at.is_object()) {
    const auto it = at.find(step.get<std::string>());
    return it == at.end() ? nullptr : &*it;
  }
  if (step.is_number_unsigned() && at.is_array() && step.get<size_t>() < at.size()) {
    return &at[step.get<size_t>()];
  }
  return nullptr;
}

inline bool apply_state_delta(Json& doc, const Json& steps) {
  if (!steps.is_array()) return false;
  for (const Json& step : steps) {
    if (!step.is_object() || !step.contains("p") || !step["p"].is_array() || step["p"].empty()) {
      return false;
    }
    const Json& path = step["p"];
    Json* at = &doc;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      at = state_delta_child(*at, path[i]);
      if (!at) return false;
    }
    const Json& last = path.back();
    if (step.contains("v")) {
      if (last.is_string() && at->is_object()) {
        (*at)[last.get<std::string>()] = step["v"];
      } else if (Json* element = state_delta_child(*at, last)) {
        *element = step["v"];
      } else {
        return false;
      }
    } else if (step.contains("d")) {
      if (!state_delta_child(*at, last) || !last.is_string()) return false;
      at->erase(last.get<std::string>());
    } else if (step.contains("s")) {
      Json* list = state_delta_child(*at, last);
      const Json& s = step["s"];
      if (!list || !list->is_array() || !s.is_array() || s.size() != 3) return false;
      const size_t from = s[0].get<size_t>();
      const size_t count = s[1].get<size_t>();
      if (from + count > list->size()) return false;
      list->erase(list->begin() + static_cast<ptrdiff_t>(from),
                  list->begin() + static_cast<ptrdiff_t>(from + count));
      list->insert(list->begin() + static_cast<ptrdiff_t>(from), s[2].begin(), s[2].end());
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace qm::test
