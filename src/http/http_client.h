#pragma once
// The blocking HTTP client that the setup and the online services use.
//
// - GET and POST with the caller's headers and an overall time limit for the
//   whole exchange (connection, redirects, answer and body); 30 seconds are
//   allowed to connect.
// - Up to 5 redirects are followed. A request that was redirected never
//   carries an `Authorization` header, whatever host the target names, and a
//   redirect from https to http is refused. A POST keeps its method and
//   body on every redirect (301, 302, 303, 307, 308) and is redirected only
//   to a target of the same origin (scheme, host and port); a redirect of a
//   POST anywhere else is a failure carrying the redirect's status.
// - An answer is the final one: interim answers (1xx) are skipped, their
//   status taken as the client read it, and an exchange that brings nothing
//   after them is a failure without an answer (status 0), never a success.
// - An answer with a status of 400 or above is a failure carrying its status
//   (and the body read so far), and so is a 3xx answer that is not followed
//   (no target, or a status such as 300 or 304); a failure to get any answer
//   has status 0 and the client's description.
// - A redirect is followed as soon as its headers are in: its body is never
//   read, so one that never ends costs nothing.
// - The body is limited: passing `max_body_bytes` fails the request (marked
//   `body_too_large`); reading stops there, so no more is ever held.
// - The headers of an answer are limited too (`kHttpHeaderLimit` bytes, the
//   status line included): nothing past that is read. An answer with more
//   fails (marked `headers_too_large`) as soon as that is seen, unless the
//   request needs only the status and its status line decides it.
// - A request that only needs the answer's status (`headers_only`) reads no
//   body: the exchange ends as soon as the final answer's headers are in (or
//   its status line, past the header bound), so a body that comes slowly or
//   never ends costs nothing.
// - Its sockets are never inherited by a program started meanwhile.
// - TLS peers are always verified against the system's trust store; tests may
//   name a CA file instead (`test_ca_file`), which the program never sets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qm {

inline constexpr size_t kHttpTextBodyLimit = 10'485'760;  // where a reply is read as text
inline constexpr size_t kHttpHeaderLimit = 102'400;  // the headers of one answer
inline constexpr int kHttpMaxRedirects = 5;
inline constexpr std::chrono::seconds kHttpConnectTimeout{30};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent with POST
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  size_t max_body_bytes = kHttpTextBodyLimit;
  size_t reserve_bytes = 0;  // body buffer reserved before the first read
  // The answer is decided by its status line and headers: its body is not
  // read, and `max_body_bytes` not applied.
  bool headers_only = false;
  // Called after each read of the final answer's body that added data, with
  // the number of body bytes received so far.
  std::function<void(uint64_t received)> on_body_progress;
  // Tests only: trust exactly this CA file instead of the system's store.
  std::filesystem::path test_ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpFailure {
  long status = 0;          // 0 when no answer was had
  std::string description;  // the client's description, without a final period
  std::string body;         // the body of an answer of status 400 or above
  bool body_too_large = false;  // the body passed `max_body_bytes`
  bool headers_too_large = false;  // an answer's headers passed `kHttpHeaderLimit`
};

class [[nodiscard]] HttpResult {
 public:
  HttpResult(HttpResponse response) : m_data(std::move(response)) {}  // NOLINT(implicit)
  HttpResult(HttpFailure failure) : m_data(std::move(failure)) {}     // NOLINT(implicit)

  bool has_value() const { return m_data.index() == 0; }
  explicit operator bool() const { return has_value(); }
  const HttpResponse& value() const { return std::get<0>(m_data); }
  HttpResponse& value() { return std::get<0>(m_data); }
  const HttpFailure& failure() const { return std::get<1>(m_data); }

 private:
  std::variant<HttpResponse, HttpFailure> m_data;
};

HttpResult http_send(const HttpRequest& request);

}  // namespace qm
