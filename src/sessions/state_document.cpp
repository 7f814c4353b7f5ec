#include "sessions/state_document.h"

#include <simdjson.h>

#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_string.h"
#include "platform/safe_files.h"

namespace qm {

using simdjson::dom::element;
using simdjson::dom::element_type;

namespace {

// The document of a tree no longer held, kept for the next parse: a state is
// then parsed into memory that is already the program's, not into fresh
// pages for every change of a large match (with the current and the version
// before held, one such document is free at each change).
struct SpareDocument {
  std::mutex lock;
  std::optional<simdjson::dom::document> document;
};

SpareDocument& spare_document() {
  static SpareDocument* spare = new SpareDocument;  // kept for the process
  return *spare;
}

simdjson::dom::document take_spare_document() {
  SpareDocument& spare = spare_document();
  std::lock_guard<std::mutex> guard(spare.lock);
  if (!spare.document) return simdjson::dom::document();
  simdjson::dom::document document = std::move(*spare.document);
  spare.document.reset();
  return document;
}

}  // namespace

class StateTree {
 public:
  StateTree() : document(take_spare_document()) {}
  ~StateTree() {
    SpareDocument& spare = spare_document();
    std::lock_guard<std::mutex> guard(spare.lock);
    if (!spare.document || spare.document->capacity() < document.capacity()) {
      spare.document = std::move(document);
    }
  }
  StateTree(const StateTree&) = delete;
  StateTree& operator=(const StateTree&) = delete;

  simdjson::dom::document document;
  element root;
};

void release_spare_state_document() {
  std::optional<simdjson::dom::document> dropped;
  SpareDocument& spare = spare_document();
  std::lock_guard<std::mutex> guard(spare.lock);
  dropped.swap(spare.document);
}

namespace {

// One parser per thread, its depth held to the strict reader's: a deeper
// text is refused here and then by the strict reader.
simdjson::dom::parser& thread_parser() {
  thread_local simdjson::dom::parser parser = [] {
    simdjson::dom::parser p;
    if (p.allocate(64 * 1024, kJsonMaxDepth) != simdjson::SUCCESS) {
      // The parse allocates what it needs itself, with the default depth; the
      // strict reader then still holds texts to its own.
    }
    return p;
  }();
  return parser;
}

// The strict reader's verdict on a text simdjson refused.
CheckedState check_strictly(std::string_view text) {
  CheckedState out;
  Result<Json> parsed = parse_json_strict(text);
  if (!parsed) {
    out.fault = CheckedState::Fault::not_json;
    out.message = parsed.message();
    return out;
  }
  if (!parsed->is_object()) {
    out.fault = CheckedState::Fault::not_object;
    return out;
  }
  const auto ended = parsed->find("ended");
  if (ended != parsed->end()) out.ended = *ended;
  return out;
}

Json scalar_json(element value) {
  switch (value.type()) {
    case element_type::BOOL: return Json(value.get_bool().value_unsafe());
    case element_type::INT64: {
      const int64_t v = value.get_int64().value_unsafe();
      return v >= 0 ? Json(static_cast<uint64_t>(v)) : Json(v);
    }
    case element_type::UINT64: return Json(value.get_uint64().value_unsafe());
    case element_type::DOUBLE: return Json(value.get_double().value_unsafe());
    case element_type::STRING: return Json(std::string(value.get_string().value_unsafe()));
    default: return Json(nullptr);
  }
}

// ------------------------------------------------------------ the writer

void write_string(std::string& out, std::string_view text) { append_json_string(out, text); }

void write_value(std::string& out, element value) {
  switch (value.type()) {
    case element_type::ARRAY: {
      out += '[';
      bool first = true;
      const simdjson::dom::array items = value.get_array().value_unsafe();
      for (const element item : items) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
      }
      out += ']';
      return;
    }
    case element_type::OBJECT: {
      out += '{';
      bool first = true;
      const simdjson::dom::object members = value.get_object().value_unsafe();
      for (const simdjson::dom::key_value_pair field : members) {
        if (!first) out += ',';
        first = false;
        write_string(out, field.key);
        out += ':';
        write_value(out, field.value);
      }
      out += '}';
      return;
    }
    case element_type::INT64: out += std::to_string(value.get_int64().value_unsafe()); return;
    case element_type::UINT64: out += std::to_string(value.get_uint64().value_unsafe()); return;
    case element_type::DOUBLE: {
      // The shortest text that reads back as the same number.
      char buffer[32];
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get_double().value_unsafe());
      out.append(buffer, end.ptr);
      return;
    }
    case element_type::STRING: write_string(out, value.get_string().value_unsafe()); return;
    case element_type::BOOL: out += value.get_bool().value_unsafe() ? "true" : "false"; return;
    case element_type::NULL_VALUE: out += "null"; return;
  }
}

// ------------------------------------------------------------ equality

bool same_value(element a, element b) {
  const element_type type = a.type();
  if (type != b.type()) return false;
  switch (type) {
    case element_type::ARRAY: {
      const simdjson::dom::array x = a.get_array().value_unsafe();
      const simdjson::dom::array y = b.get_array().value_unsafe();
      if (x.size() != y.size()) return false;
      auto i = x.begin();
      auto j = y.begin();
      for (; i != x.end(); ++i, ++j) {
        if (!same_value(*i, *j)) return false;
      }
      return true;
    }
    case element_type::OBJECT: {
      // Member for member in the same order: a reordered object counts as
      // changed, which costs only a larger step.
      const simdjson::dom::object x = a.get_object().value_unsafe();
      const simdjson::dom::object y = b.get_object().value_unsafe();
      if (x.size() != y.size()) return false;
      auto i = x.begin();
      auto j = y.begin();
      for (; i != x.end(); ++i, ++j) {
        if (i.key() != j.key() || !same_value(i.value(), j.value())) return false;
      }
      return true;
    }
    case element_type::INT64: return a.get_int64().value_unsafe() == b.get_int64().value_unsafe();
    case element_type::UINT64: return a.get_uint64().value_unsafe() == b.get_uint64().value_unsafe();
    case element_type::DOUBLE: return a.get_double().value_unsafe() == b.get_double().value_unsafe();
    case element_type::STRING: return a.get_string().value_unsafe() == b.get_string().value_unsafe();
    case element_type::BOOL: return a.get_bool().value_unsafe() == b.get_bool().value_unsafe();
    case element_type::NULL_VALUE: return true;
  }
  return false;
}

// ------------------------------------------------------------ the steps

struct Delta {
  std::string out = "[";
  bool first = true;
  std::vector<std::string> path;  // each step of the path as JSON text

  void begin(std::string_view kind) {
    if (!first) out += ',';
    first = false;
    out += R"({"p":[)";
    for (size_t i = 0; i < path.size(); ++i) {
      if (i > 0) out += ',';
      out += path[i];
    }
    out += "],\"";
    out += kind;
    out += "\":";
  }
  void set(element value) {
    begin("v");
    write_value(out, value);
    out += '}';
  }
  void remove() {
    begin("d");
    out += "1}";
  }
  void splice(size_t at, size_t count, const std::vector<element>& values) {
    begin("s");
    out += '[' + std::to_string(at) + ',' + std::to_string(count) + ",[";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      write_value(out, values[i]);
    }
    out += "]]}";
  }
};

bool diff(Delta& d, element a, element b);

// Members by key; false when a key is given twice.
bool members_by_key(simdjson::dom::object object,
                    std::unordered_map<std::string_view, element>& out) {
  for (const simdjson::dom::key_value_pair field : object) {
    if (!out.emplace(field.key, field.value).second) return false;
  }
  return true;
}

bool diff_object(Delta& d, simdjson::dom::object a, simdjson::dom::object b) {
  std::unordered_map<std::string_view, element> was;
  std::unordered_map<std::string_view, element> now;
  if (!members_by_key(a, was) || !members_by_key(b, now)) return false;
  for (const simdjson::dom::key_value_pair field : b) {
    std::string key;
    write_string(key, field.key);
    d.path.push_back(std::move(key));
    const auto old = was.find(field.key);
    if (old == was.end() || !diff(d, old->second, field.value)) d.set(field.value);
    d.path.pop_back();
  }
  for (const simdjson::dom::key_value_pair field : a) {
    if (now.count(field.key)) continue;
    std::string key;
    write_string(key, field.key);
    d.path.push_back(std::move(key));
    d.remove();
    d.path.pop_back();
  }
  return true;
}

bool diff_array(Delta& d, simdjson::dom::array a, simdjson::dom::array b) {
  const std::vector<element> x(a.begin(), a.end());
  const std::vector<element> y(b.begin(), b.end());
  size_t head = 0;
  while (head < x.size() && head < y.size() && same_value(x[head], y[head])) ++head;
  size_t tail = 0;
  while (tail < x.size() - head && tail < y.size() - head &&
         same_value(x[x.size() - 1 - tail], y[y.size() - 1 - tail])) {
    ++tail;
  }
  const size_t removed = x.size() - head - tail;
  const size_t added = y.size() - head - tail;
  if (removed == added) {
    // Changed in place, element by element.
    for (size_t i = head; i < head + added; ++i) {
      d.path.push_back(std::to_string(i));
      if (!diff(d, x[i], y[i])) d.set(y[i]);
      d.path.pop_back();
    }
    return true;
  }
  d.splice(head, removed, std::vector<element>(y.begin() + static_cast<ptrdiff_t>(head),
                                               y.begin() + static_cast<ptrdiff_t>(head + added)));
  return true;
}

// Adds the steps from `a` to `b` at the current path; false when they are
// better said by setting `b` whole there.
bool diff(Delta& d, element a, element b) {
  if (same_value(a, b)) return true;
  if (a.type() == element_type::OBJECT && b.type() == element_type::OBJECT) {
    const simdjson::dom::object x = a.get_object().value_unsafe();
    const simdjson::dom::object y = b.get_object().value_unsafe();
    return diff_object(d, x, y);
  }
  if (a.type() == element_type::ARRAY && b.type() == element_type::ARRAY) {
    const simdjson::dom::array x = a.get_array().value_unsafe();
    const simdjson::dom::array y = b.get_array().value_unsafe();
    return diff_array(d, x, y);
  }
  return false;
}

}  // namespace

namespace {

// `padded`: the text is followed by simdjson's padding in its own buffer.
CheckedState check_text(std::string_view text, bool padded) {
  auto tree = std::make_shared<StateTree>();
  // Room for a slightly larger next version too, so that the documents of a
  // match that changes back and forth are each made once.
  if (tree->document.capacity() < text.size() &&
      tree->document.allocate(text.size() + text.size() / 8 + 4096) != simdjson::SUCCESS) {
    tree->document = simdjson::dom::document();  // the parse then allocates what it needs
  }
  simdjson::dom::parser& parser = thread_parser();
  if (parser.parse_into_document(tree->document, text.data(), text.size(), !padded)
          .get(tree->root) != simdjson::SUCCESS) {
    return check_strictly(text);
  }
  CheckedState out;
  if (tree->root.type() != element_type::OBJECT) {
    out.fault = CheckedState::Fault::not_object;
    return out;
  }
  const simdjson::dom::object members = tree->root.get_object().value_unsafe();
  for (const simdjson::dom::key_value_pair field : members) {
    if (field.key == "ended") out.ended = scalar_json(field.value);
  }
  out.tree = std::move(tree);
  return out;
}

}  // namespace

CheckedState check_state_text(std::string_view text) { return check_text(text, false); }

// A whole read leaves this room past the bytes, so the padding below needs
// no new buffer.
static_assert(platform::kReadRoomBytes >= simdjson::SIMDJSON_PADDING);

CheckedState check_read_state_text(std::string& text) {
  const size_t size = text.size();
  text.append(simdjson::SIMDJSON_PADDING, '\0');
  text.resize(size);
  return check_text(text, true);
}

std::optional<std::string> state_delta(const StateTree& from, const StateTree& to) {
  Delta d;
  const simdjson::dom::object a = from.root.get_object().value_unsafe();
  const simdjson::dom::object b = to.root.get_object().value_unsafe();
  if (!diff_object(d, a, b)) {
    return std::nullopt;
  }
  d.out += ']';
  return std::move(d.out);
}

// ------------------------------------------------------------ the short form

namespace {

bool is_zone(std::string_view key) {
  return key == "deck" || key == "hand" || key == "graveyard" || key == "created";
}

bool names_a_member_twice(simdjson::dom::object object) {
  std::unordered_map<std::string_view, element> members;
  return !members_by_key(object, members);
}

// `"key":`, after a comma when a member came before it.
void write_key(std::string& out, bool& first, std::string_view key) {
  if (!first) out += ',';
  first = false;
  write_string(out, key);
  out += ':';
}

bool all_objects(simdjson::dom::array items) {
  for (const element item : items) {
    if (item.type() != element_type::OBJECT) return false;
  }
  return true;
}

struct ShortCards {
  std::string faces = "[";
  std::string zones = "[";
  std::unordered_map<std::string, size_t> face_numbers;
  std::string face;  // the face being written

  // False when a card names a member twice.
  bool add_zone(size_t player, std::string_view name, simdjson::dom::array cards) {
    if (zones.size() > 1) zones += ',';
    zones += '[' + std::to_string(player) + ',';
    write_string(zones, name);
    zones += ",[";
    bool first_card = true;
    for (const element item : cards) {
      const simdjson::dom::object card = item.get_object().value_unsafe();
      if (names_a_member_twice(card)) return false;
      long place = -1;
      long n = 0;
      element id;
      face.assign("{");
      bool first_member = true;
      for (const simdjson::dom::key_value_pair field : card) {
        if (field.key == "id") {
          place = n;
          id = field.value;
        } else {
          write_key(face, first_member, field.key);
          write_value(face, field.value);
        }
        ++n;
      }
      face += '}';
      std::string known = std::to_string(place) + ',' + face;
      auto [at, added] = face_numbers.emplace(std::move(known), face_numbers.size());
      if (added) {
        if (faces.size() > 1) faces += ',';
        faces += '[' + at->first + ']';
      }
      if (!first_card) zones += ',';
      first_card = false;
      zones += std::to_string(at->second);
      if (place >= 0) {
        zones += ',';
        write_value(zones, id);
      }
    }
    zones += "]]";
    return true;
  }
};

}  // namespace

std::optional<ShortState> short_state_text(const StateTree& tree) {
  const simdjson::dom::object root = tree.root.get_object().value_unsafe();
  if (names_a_member_twice(root)) return std::nullopt;
  ShortState out;
  ShortCards cards;
  bool shortened = false;
  std::string& text = out.state;
  text += '{';
  bool first = true;
  for (const simdjson::dom::key_value_pair field : root) {
    write_key(text, first, field.key);
    if (field.key != "players" || field.value.type() != element_type::ARRAY) {
      write_value(text, field.value);
      continue;
    }
    text += '[';
    size_t index = 0;
    const simdjson::dom::array players = field.value.get_array().value_unsafe();
    for (const element player : players) {
      if (player.type() != element_type::OBJECT) return std::nullopt;
      const simdjson::dom::object members = player.get_object().value_unsafe();
      if (names_a_member_twice(members)) return std::nullopt;
      if (index > 0) text += ',';
      text += '{';
      bool first_member = true;
      for (const simdjson::dom::key_value_pair member : members) {
        write_key(text, first_member, member.key);
        if (is_zone(member.key) && member.value.type() == element_type::ARRAY) {
          const simdjson::dom::array zone = member.value.get_array().value_unsafe();
          if (zone.size() > 0 && all_objects(zone)) {
            if (!cards.add_zone(index, member.key, zone)) return std::nullopt;
            text += "[]";
            shortened = true;
            continue;
          }
        }
        write_value(text, member.value);
      }
      text += '}';
      ++index;
    }
    text += ']';
  }
  text += '}';
  if (!shortened) return std::nullopt;
  out.cards = R"({"faces":)" + cards.faces + R"(],"zones":)" + cards.zones + "]}";
  return out;
}

}  // namespace qm
