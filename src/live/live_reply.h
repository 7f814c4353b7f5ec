#pragma once
// One `read_live` reply in the forms a page receives: the status whole, with
// the state left out for a page that holds it, or with the steps from the
// state a page holds before it (sessions/state_document.h).
//
// Threads: a reply is never changed once made, but for the forms made when
// they are first asked for (the status whole, the one with its digest, the
// one with the steps), each made once under its own lock; any thread may
// read it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sessions/session_status.h"
#include "sessions/state_document.h"

namespace qm {

// One reply in the forms the callers receive, each as compact JSON text with
// the signature the bridge compares with the one a page holds.
//
// A caller that gives `heldState` (the digest of the state it holds, "" for
// none) gets the status with one more member at its end, `stateDigest`: the
// digest of the `state` member's text, null when there is no state. When that
// digest is the one the caller holds, the `state` member is left out and
// `"stateHeld":true` put before `stateDigest`, so that a state.json rewritten
// with the same bytes is neither sent nor parsed again. To such a caller the
// two forms mean the same, so they share one signature: a caller that holds
// either is answered "same". Every other caller gets the status as it is.
//
// A caller that gives `heldState` and holds neither this state nor the one
// before it (below) gets the state in its short form (sessions/state_document.h): `state` with its zones' cards
// written as [], and, before `stateDigest`, `"stateCards"` with those cards.
// It means the same as the status with the state, and has its signature.
//
// A caller that holds the state before this one (the version the last
// change replaced) gets the status without `state` and, before
// `stateDigest`, `"stateBase"` (the digest it holds) and `"stateDelta"`: the
// steps that turn the state it holds into this one (sessions/state_document.h).
// Its signature is that of the form with the state, as it means the same.
// When those steps are longer than the state whole in its short form (a new
// match in place of the one it holds), it gets that form instead.
struct LiveReply {
  LiveReply() = default;
  // A reply of this text alone, without a state kept apart.
  explicit LiveReply(std::string text) : m_head(std::move(text)) {}
  LiveReply(const LiveReply&) = delete;
  LiveReply& operator=(const LiveReply&) = delete;

  std::string signature;
  std::optional<std::string> state_digest;
  std::string digest_signature;  // of the status with `stateDigest`
  std::string held_text;    // without `state`; empty when there is no state
  std::string held_signature;
  // The state's text as it was read, shared by the replies made from the
  // same bytes; null when the reply holds none read (no state, or one built).
  std::shared_ptr<const std::string> state_text;
  size_t state_length = 0;  // the length of the `state` member's text
  // The status without `state` up to `stateDigest` (no closing brace)
  // when there is a state, and that last member with the closing brace.
  std::string held_head;
  std::string digest_member;
  // The parsed state, and the version before it, for the changes between them.
  std::shared_ptr<const StateTree> tree;
  std::optional<std::string> previous_digest;
  std::shared_ptr<const StateTree> previous_tree;

  // The status whole, for a caller that does not say what it holds. With a
  // state read from its file, made once, when it is first asked for: the
  // pages say what they hold and receive the other forms, so a large state
  // is then not copied.
  const std::string& text() const;
  // Its length, without making it.
  size_t text_size() const;
  // The status with `stateDigest`, for a caller that holds another state or
  // none: made once, when it is first asked for (a page that holds the
  // version before gets the steps, and a large state is then not copied).
  const std::string& digest_text() const;
  // The form for a caller that holds the version before: made once, when it
  // is first asked for; empty when no changes can be given.
  const std::string& delta_text() const;

 private:
  friend std::shared_ptr<const LiveReply> make_live_reply(const SessionStatus&,
                                                          std::shared_ptr<const std::string>,
                                                          const std::optional<std::string>&,
                                                          const LiveReply*);
  // The text around `state_text` when there is one (up to and with
  // `"state":`, and from the comma after it), else the text whole in m_head.
  std::string m_head;
  std::string m_tail;
  size_t m_state_at = 0;  // where the state's text lies in m_head, when it is there
  mutable std::mutex m_text_lock;
  mutable bool m_text_made = false;
  mutable std::string m_text;
  mutable std::mutex m_digest_lock;
  mutable bool m_digest_made = false;
  mutable std::string m_digest_text;
  mutable std::mutex m_delta_lock;
  mutable bool m_delta_made = false;
  mutable std::string m_delta_text;
};

// Builds the forms of one reply. `known_digest`: the digest of the state's
// text when it is already known (the same bytes as a reply made before).
// `before`: the reply this one replaces, whose state (or the one it kept as
// the version before, when it holds the same or none) becomes the version
// before this one.
// A form's signature is that of its text with the state's text stood in for
// by the state's digest, so that a large state is hashed once.
// This form puts the status's `state_text` into the reply's own text.
std::shared_ptr<const LiveReply> make_live_reply(
    const SessionStatus& status, const std::optional<std::string>& known_digest = std::nullopt,
    const LiveReply* before = nullptr);
// The same with the state's text given apart and shared, not copied (the
// status's own `state_text` is then not read): null for a status without a
// state read from its file.
std::shared_ptr<const LiveReply> make_live_reply(const SessionStatus& status,
                                                 std::shared_ptr<const std::string> state_text,
                                                 const std::optional<std::string>& known_digest,
                                                 const LiveReply* before);

// The form a caller receives: the text (sharing the reply) and its signature.
struct LiveReplyForm {
  std::shared_ptr<const std::string> text;
  std::string signature;
};
LiveReplyForm live_reply_form(const std::shared_ptr<const LiveReply>& reply,
                              const std::optional<std::string>& held_state);

}  // namespace qm
