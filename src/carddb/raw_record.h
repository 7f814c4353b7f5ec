#pragma once
// Reading the game's JSON records: a record is an object whose members are
// found by exact name (others ignored), or an array of its member values in
// declaration order (missing trailing values are absent, extra ones make the
// record invalid). A member that is null counts as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"

namespace qm::carddb {

class RawRecord {
 public:
  // Nothing when `value` is neither an object nor an array of at most
  // `names.size()` values, or when `repeated_keys` (the keys that the object's
  // text gives more than once) holds one of the members: a record refuses a
  // member given twice.
  static std::optional<RawRecord> open(const Json& value, const std::vector<std::string_view>& names,
                                       const std::vector<std::string>& repeated_keys = {}) {
    for (const std::string& key : repeated_keys) {
      for (std::string_view name : names) {
        if (key == name) return std::nullopt;
      }
    }
    RawRecord record;
    record.m_members.assign(names.size(), nullptr);
    record.m_null.assign(names.size(), false);
    const auto take = [&record](size_t i, const Json& member) {
      if (member.is_null()) {
        record.m_null[i] = true;
      } else {
        record.m_members[i] = &member;
      }
    };
    if (value.is_object()) {
      for (size_t i = 0; i < names.size(); ++i) {
        const auto it = value.find(names[i]);
        if (it != value.end()) take(i, *it);
      }
      return record;
    }
    if (value.is_array() && value.size() <= names.size()) {
      for (size_t i = 0; i < value.size(); ++i) take(i, value[i]);
      return record;
    }
    return std::nullopt;
  }

  // The member, or nullptr when absent or null.
  const Json* member(size_t index) const { return m_members[index]; }

  // True when the member is written as null (rather than left out).
  bool written_null(size_t index) const { return m_null[index]; }

  // A text member: false for a value of another kind.
  bool text(size_t index, std::optional<std::string>& out) const {
    out.reset();
    const Json* v = m_members[index];
    if (v == nullptr) return true;
    if (!v->is_string()) return false;
    out = v->get_ref<const std::string&>();
    return true;
  }

  // A signed 64-bit integer member: false for a fraction, a text, a boolean
  // or an integer out of range.
  bool i64(size_t index, std::optional<int64_t>& out) const {
    out.reset();
    const Json* v = m_members[index];
    if (v == nullptr) return true;
    out = json_i64(*v);
    return out.has_value();
  }

 private:
  std::vector<const Json*> m_members;
  std::vector<bool> m_null;
};

}  // namespace qm::carddb
