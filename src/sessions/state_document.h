#pragma once
// A state.json's text checked as one JSON object, with what the host reads of
// it, and the changes that turn one such document into another.
//
// The text is passed to the pages as it was read; the host itself reads only
// the `ended` member. So the check parses the text with simdjson's validating
// parser and builds nothing from it; a text that simdjson refuses is read
// again by the strict reader, which decides (and words the fault), so what is
// accepted and refused is the strict reader's (common/json_reader.h).
//
// Threads: a StateTree is never changed once made; any thread may read it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_reader.h"

namespace qm {

// The parsed document, kept to compare a later version with.
class StateTree;

struct CheckedState {
  enum class Fault { none, not_json, not_object };
  Fault fault = Fault::none;
  std::string message;  // not_json: the reader's description, with its line and column
  // The last `ended` member of the object, when it has one.
  std::optional<Json> ended;
  // The parsed document (the text was then checked to be UTF-8 as it was
  // parsed); none when only the strict reader took the text.
  std::shared_ptr<const StateTree> tree;
};

// The memory of a parsed document no longer held is kept for the next parse;
// this gives it back (after a large match, once a much smaller one follows).
void release_spare_state_document();

// `text` without its byte-order mark (a leading one is a fault here).
CheckedState check_state_text(std::string_view text);
// The same for a text read into a string of its own: the parse reads it where
// it lies, with room made past its end for the parser's look-ahead (zeros,
// in the string's own buffer: no copy when a read reserved that room). The
// text's bytes are unchanged.
CheckedState check_read_state_text(std::string& text);

// The changes that turn the document `from` into `to`, as the JSON text of a
// list of steps, each applied in order to the document as the steps before
// it left it:
//   {"p":[key or index, ...],"v":value}   the member or element at the path
//                                         set to the value (added when new)
//   {"p":[...],"d":1}                     the member at the path removed
//   {"p":[...],"s":[at,count,[values]]}   the array at the path: `count`
//                                         elements from index `at` replaced
//                                         by the values
// The path names members by their key and elements by their index; the
// document's root is the empty path and is always an object. Applied to what
// the page parsed of `from`, they give what it would parse of `to`. None when
// an object on the way names a member twice (the page's parser keeps the
// last one, where the member stood first; the whole text says it better).
std::optional<std::string> state_delta(const StateTree& from, const StateTree& to);

// The document in a shorter form for a page that reads it whole: each
// player's zone ("deck", "hand", "graveyard", "created") that is a list of
// objects only is written as [] in `state`, and its cards are in `cards`, the
// JSON text
//   {"faces":[[place,{members}],...],"zones":[[player,zone,[f,id,f,...]],...]}
// A face is a card's members but "id", in their order, with `place` the
// position "id" stood at among them (-1: none); the cards that share a face
// are written once. A zone's cards are its faces' numbers in order, each
// followed by the card's "id" when its face has a place. `player` is the
// player's index in "players". None when no zone is shortened, or when an
// object on the way (the root, a player, a card) names a member twice.
struct ShortState {
  std::string state;
  std::string cards;
};
std::optional<ShortState> short_state_text(const StateTree& tree);

}  // namespace qm
