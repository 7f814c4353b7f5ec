// The strict JSON reader on any bytes: it never crashes, and what it accepts
// holds together. An accepted text has no NUL byte, nests at most 128 deep,
// reads back the same from its compact form, and the stricter readings
// (duplicates refused) accept only what the lenient one accepts, with the same
// value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

size_t depth_of(const qm::Json& value) {
  if (!value.is_structured()) return 0;
  size_t deepest = 0;
  for (const auto& item : value) {
    const size_t d = depth_of(item);
    if (d > deepest) deepest = d;
  }
  return deepest + 1;
}

qm::Json::value_t kind_of(const qm::Json& value) {
  return value.is_number_integer() ? qm::Json::value_t::number_integer : value.type();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using qm::Bom;
  using qm::Duplicates;

  std::vector<std::string> repeated;
  const auto lenient = qm::parse_json_strict(text, {Bom::strip_one, Duplicates::last_wins}, repeated);
  const auto strict = qm::parse_json_strict(text, {Bom::strip_one, Duplicates::refuse});
  const auto no_bom = qm::parse_json_strict(text, {Bom::refuse, Duplicates::last_wins});

  if (!lenient) {
    require(!lenient.message().empty());
    require(!strict && !no_bom);
    return 0;
  }
  require(text.find('\0') == std::string_view::npos);
  require(depth_of(*lenient) <= qm::kJsonMaxDepth);
  if (strict) {
    require(*strict == *lenient);
  }
  // Top-level keys given twice make the strict reading fail.
  if (!repeated.empty()) require(!strict);
  if (no_bom) require(*no_bom == *lenient);

  const std::string compact = qm::to_compact(*lenient);
  const auto again = qm::parse_json_strict(compact);
  require(again.has_value());
  // Texts that are not UTF-8 come back with replacement characters; the
  // shape always survives. An integer may come back signed or unsigned ("-0"
  // is read as a signed 0 and written as 0).
  require(kind_of(*again) == kind_of(*lenient));
  require(qm::to_compact(*again) == compact);
  (void)qm::to_compact(qm::to_ordered(*lenient));
  return 0;
}
