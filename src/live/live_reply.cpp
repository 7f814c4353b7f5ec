#include "live/live_reply.h"

#include "common/json_reader.h"
#include "shell/bridge.h"

namespace qm {

std::shared_ptr<const LiveReply> make_live_reply(const SessionStatus& status,
                                                 const std::optional<std::string>& known_digest,
                                                 const LiveReply* before) {
  return make_live_reply(status, nullptr, known_digest, before);
}

std::shared_ptr<const LiveReply> make_live_reply(const SessionStatus& status,
                                                 std::shared_ptr<const std::string> read_text,
                                                 const std::optional<std::string>& known_digest,
                                                 const LiveReply* before) {
  auto reply = std::make_shared<LiveReply>();
  SessionReplyParts parts = session_status_reply_parts(status);
  // The state's text: the one read, shared with the reply rather than copied
  // into it; else built from the status (small: no state, or one without its
  // file's text).
  std::string built;
  if (!status.state) read_text.reset();
  const std::string_view state_text =
      read_text ? std::string_view(*read_text) : session_status_state_text(status, built);
  if (status.state) reply->state_digest = known_digest ? *known_digest : shell::reply_signature(state_text);
  const std::string digest_member =
      reply->state_digest ? R"(,"stateDigest":")" + *reply->state_digest + "\"}" : R"(,"stateDigest":null})";
  // The tail without its closing brace.
  const std::string_view rest(parts.tail.data(), parts.tail.size() - 1);
  // A form's signature: the signature of its text with the state's text
  // stood in for by the state's digest, so that a large state is hashed once.
  const auto signature_of = [&](std::string_view after_state) {
    if (!reply->state_digest) return std::string();
    std::string stand_in = parts.head;
    stand_in += R"(,"state":)";
    stand_in += *reply->state_digest;
    stand_in += ',';
    stand_in += after_state;
    return shell::reply_signature(stand_in);
  };

  if (reply->state_digest) {
    reply->held_head.reserve(parts.head.size() + rest.size() + 1);
    reply->held_head += parts.head;
    reply->held_head += ',';
    reply->held_head += rest;
    std::string& held = reply->held_text;
    held.reserve(reply->held_head.size() + digest_member.size() + 20);
    held += reply->held_head;
    held += R"(,"stateHeld":true)";
    held += digest_member;
    reply->tree = status.state_tree;
  }
  if (before) {
    // The state `before` held becomes the version before this one, unless it
    // is this one (or it held none): then the one it had kept before it.
    if (before->state_digest && before->tree && before->state_digest != reply->state_digest) {
      reply->previous_digest = before->state_digest;
      reply->previous_tree = before->tree;
    } else {
      reply->previous_digest = before->previous_digest;
      reply->previous_tree = before->previous_tree;
    }
  }

  reply->state_length = state_text.size();
  reply->m_head.reserve(parts.head.size() + (read_text ? 0 : state_text.size() + parts.tail.size()) + 16);
  reply->m_head += parts.head;
  reply->m_head += R"(,"state":)";
  if (read_text) {
    reply->m_tail.reserve(parts.tail.size() + 1);
    reply->m_tail += ',';
    reply->m_tail += parts.tail;
  } else {
    reply->m_state_at = reply->m_head.size();
    reply->m_head += state_text;
    reply->m_head += ',';
    reply->m_head += parts.tail;
  }
  reply->digest_member = digest_member;

  if (reply->state_digest) {
    reply->signature = signature_of(parts.tail);
    reply->digest_signature = signature_of(std::string(rest) + digest_member);
  } else {
    const std::string& text = reply->m_head;  // no state: the text whole
    reply->signature = shell::reply_signature(text);
    std::string digest(text, 0, text.size() - 1);
    digest += digest_member;
    reply->digest_signature = shell::reply_signature(digest);
  }
  // To a caller that holds the state, both forms are the same reply.
  reply->held_signature = reply->digest_signature;
  reply->state_text = std::move(read_text);
  return reply;
}

const std::string& LiveReply::text() const {
  if (!state_text) return m_head;
  std::lock_guard<std::mutex> guard(m_text_lock);
  if (!m_text_made) {
    m_text_made = true;
    m_text.reserve(text_size());
    m_text += m_head;
    m_text += *state_text;
    m_text += m_tail;
  }
  return m_text;
}

size_t LiveReply::text_size() const {
  return state_text ? m_head.size() + state_text->size() + m_tail.size() : m_head.size();
}

const std::string& LiveReply::digest_text() const {
  std::lock_guard<std::mutex> guard(m_digest_lock);
  if (!m_digest_made) {
    m_digest_made = true;
    // The text up to the state's, the state's, and the rest without the
    // closing brace.
    const std::string_view whole = state_text ? std::string_view() : std::string_view(m_head);
    const size_t state_at = state_text ? m_head.size() : m_state_at;
    const std::string_view head = state_text ? std::string_view(m_head) : whole.substr(0, state_at);
    const std::string_view after =
        state_text ? std::string_view(m_tail).substr(0, m_tail.size() - 1)
                   : whole.substr(state_at + state_length, whole.size() - 1 - state_at - state_length);
    // A page reads a large state whole in its short form: a zone's cards as
    // the faces they share and their ids, a tenth of the text or less, which
    // the page reads as it keeps them (ui/assets/card-list.js).
    if (tree && state_digest) {
      if (const std::optional<ShortState> short_form = short_state_text(*tree)) {
        m_digest_text.reserve(head.size() + short_form->state.size() + after.size() +
                              short_form->cards.size() + digest_member.size() + 16);
        m_digest_text += head;
        m_digest_text += short_form->state;
        m_digest_text += after;
        m_digest_text += R"(,"stateCards":)";
        m_digest_text += short_form->cards;
        m_digest_text += digest_member;
        return m_digest_text;
      }
    }
    m_digest_text.reserve(text_size() + digest_member.size());
    m_digest_text += head;
    if (state_text) {
      m_digest_text += *state_text;
    } else {
      m_digest_text += whole.substr(state_at, state_length);
    }
    m_digest_text += after;
    m_digest_text += digest_member;
  }
  return m_digest_text;
}

const std::string& LiveReply::delta_text() const {
  std::lock_guard<std::mutex> guard(m_delta_lock);
  if (!m_delta_made) {
    m_delta_made = true;
    if (tree && previous_tree && previous_digest && state_digest) {
      if (const auto steps = state_delta(*previous_tree, *tree)) {
        m_delta_text.reserve(held_head.size() + steps->size() + digest_member.size() + 40);
        m_delta_text += held_head;
        m_delta_text += R"(,"stateBase":)";
        m_delta_text += to_compact(Json(*previous_digest));
        m_delta_text += R"(,"stateDelta":)";
        m_delta_text += *steps;
        m_delta_text += digest_member;
      }
    }
  }
  return m_delta_text;
}

LiveReplyForm live_reply_form(const std::shared_ptr<const LiveReply>& reply,
                              const std::optional<std::string>& held_state) {
  if (!held_state) return {std::shared_ptr<const std::string>(reply, &reply->text()), reply->signature};
  if (reply->state_digest && *held_state == *reply->state_digest) {
    return {std::shared_ptr<const std::string>(reply, &reply->held_text), reply->held_signature};
  }
  if (reply->previous_digest && *held_state == *reply->previous_digest) {
    const std::string& delta = reply->delta_text();
    // Changes that are a good part of the state (another match in place of
    // the one held) are sent as the state whole when that is shorter: its
    // short form writes each card once in a few bytes.
    if (!delta.empty() && (delta.size() <= reply->state_length / 8 || delta.size() <= reply->digest_text().size())) {
      return {std::shared_ptr<const std::string>(reply, &delta), reply->digest_signature};
    }
  }
  return {std::shared_ptr<const std::string>(reply, &reply->digest_text()), reply->digest_signature};
}

}  // namespace qm
