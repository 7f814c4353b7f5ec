#include "http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/path_text.h"
#include "common/text.h"
#include "platform/sockets.h"

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct BodySink {
  CURL* handle = nullptr;
  std::string* body = nullptr;
  size_t limit = 0;
  bool too_large = false;
  bool checked_status = false;
  bool discard = false;  // the body of a redirect answer
  bool report = false;   // an answer below 300 reports its progress
  const std::function<void(uint64_t)>* progress = nullptr;

  // What the header lines have shown of the answer under way.
  bool headers_only = false;   // end the exchange once the final headers are in
  long answer_status = 0;      // of the final answer, once its head is in
  std::string location;        // the first Location of the head under way
  bool head_start = true;      // the next line is a head's status line
  bool unreadable = false;     // a head began with no status line
  size_t header_bytes = 0;     // of the answer under way, its status line included
  bool headers_too_large = false;
  bool final_headers = false;  // the headers of an answer that is no interim one are in
  bool stopped = false;        // the exchange was ended after them, on purpose
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (!sink->checked_status) {
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    sink->discard = status >= 300 && status < 400;
    sink->report = status < 300;
    sink->checked_status = true;
  }
  if (sink->discard || n == 0) return n;
  if (sink->body->size() + n > sink->limit) {
    sink->too_large = true;
    return 0;  // stops the transfer
  }
  sink->body->append(data, n);
  if (sink->report && *sink->progress) (*sink->progress)(sink->body->size());
  return n;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The status of the answer under way, as the client read its status line
// (which it reads more leniently than a strict parser would: several spaces,
// any letter case).
long current_status(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Whether the status alone decides a request that reads no body: a final
// answer that is no redirect (a redirect needs its target from the headers).
bool status_decides(long status) { return status >= 200 && !(status >= 300 && status < 400); }

// "HTTP/" (in capitals, as the protocol writes it), a version, one space or
// more and three digits. The client takes some other lines for one (a status
// line in small letters as an answer of its own, with a status it makes up),
// so such a head is refused here.
bool is_status_line(std::string_view line) {
  constexpr std::string_view kName = "HTTP/";
  if (line.substr(0, kName.size()) != kName) return false;
  size_t i = kName.size();
  const auto digit = [&](size_t at) {
    return at < line.size() && line[at] >= '0' && line[at] <= '9';
  };
  if (!digit(i)) return false;
  ++i;
  if (i < line.size() && line[i] == '.') {
    if (!digit(i + 1)) return false;
    i += 2;
  }
  const size_t spaces = i;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i == spaces || !digit(i) || !digit(i + 1) || !digit(i + 2)) return false;
  i += 3;
  return i == line.size() || line[i] == ' ' || line[i] == '\r' || line[i] == '\n';
}

// One header line of an answer (the status line and the empty line that
// ends the headers included). Returning anything but `n` ends the exchange.
size_t read_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (sink->head_start) {
    sink->head_start = false;
    if (!is_status_line(line)) {
      sink->unreadable = true;
      return 0;
    }
  }
  sink->header_bytes += n;
  if (sink->header_bytes > kHttpHeaderLimit) {
    // Nothing past the bound is kept. A request that needs only the status
    // has it from the status line already.
    const long status = current_status(sink->handle);
    if (sink->headers_only && status_decides(status)) {
      sink->answer_status = status;
      sink->final_headers = true;
      sink->stopped = true;
      return 0;
    }
    sink->headers_too_large = true;
    return 0;
  }
  if (line != "\r\n" && line != "\n") {
    constexpr std::string_view kLocation = "location:";
    if (sink->location.empty() && line.size() > kLocation.size() &&
        iequals_ascii(line.substr(0, kLocation.size()), kLocation)) {
      sink->location = std::string(trim_ascii(line.substr(kLocation.size())));
    }
    return n;
  }
  // The end of a head: the client has read its status line by now.
  sink->header_bytes = 0;
  sink->head_start = true;
  const long status = current_status(sink->handle);
  if (status >= 100 && status < 200) {
    sink->location.clear();
    return n;  // an interim answer; the real one follows
  }
  sink->answer_status = status;
  sink->final_headers = true;
  // A redirect's target is known from its headers, so its body is never
  // read; nor is the body of an answer decided by its status.
  if ((status >= 300 && status < 400) || sink->headers_only) {
    sink->stopped = true;
    return 0;
  }
  return n;
}

// The sockets a started program would inherit before the request began;
// those the library makes of its own during it are made private as soon as
// it calls back (before a name is resolved, before a connection is made).
struct SocketGuard {
  std::vector<std::intptr_t> earlier = platform::inheritable_sockets();
};

int resolver_start(void*, void*, void* user) {
  platform::make_new_sockets_private(static_cast<SocketGuard*>(user)->earlier);
  return 0;
}

// Every connection's socket is one that no started program inherits.
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  platform::make_new_sockets_private(static_cast<SocketGuard*>(user)->earlier);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const std::optional<std::intptr_t> socket =
      platform::open_private_socket(address->family, address->socktype, address->protocol);
  return socket ? static_cast<curl_socket_t>(*socket) : CURL_SOCKET_BAD;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

HttpFailure failure(std::string description) { return HttpFailure{0, std::move(description), {}}; }

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out = text;
  curl_free(text);
  return out;
}

// "scheme://host:port" of an absolute address, lower-cased, the port spelt
// out; empty when the address cannot be read.
std::string origin_of(const std::string& address) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
  const std::string scheme = url_part(url.get(), CURLUPART_SCHEME, 0);
  const std::string host = url_part(url.get(), CURLUPART_HOST, 0);
  const std::string port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (scheme.empty() || host.empty() || port.empty()) return {};
  return ascii_lower(scheme) + "://" + ascii_lower(host) + ":" + port;
}

// A redirect's `Location`, resolved against the address it answered;
// empty when it cannot be read.
std::string resolve(const std::string& address, const std::string& location) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return {};
  }
  return url_part(url.get(), CURLUPART_URL, 0);
}

}  // namespace

HttpResult http_send(const HttpRequest& request) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return failure("the HTTP client could not be started");
  CURL* h = handle.get();

  SocketGuard sockets;
  const Clock::time_point deadline = Clock::now() + request.timeout;
  std::string url = request.url;
  const std::string& method = request.method;
  const std::string& body = request.body;
  bool redirected = false;

  for (int hop = 0;; ++hop) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return failure("the request timed out");

    curl_easy_reset(h);
    char error_text[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const HttpHeader& header : request.headers) {
      // A redirect target never sees the caller's credentials.
      if (redirected && iequals_ascii(header.name, "Authorization")) continue;
      const std::string line =
          header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown == nullptr) return failure("the HTTP client ran out of memory");
      headers.release();
      headers.reset(grown);
    }

    HttpResponse response;
    if (request.reserve_bytes > 0) response.body.reserve(request.reserve_bytes);
    BodySink sink;
    sink.handle = h;
    sink.body = &response.body;
    sink.limit = request.max_body_bytes;
    sink.progress = &request.on_body_progress;
    sink.headers_only = request.headers_only;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    const auto connect_ms = std::min<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kHttpConnectTimeout).count(),
        remaining.count());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.headers_only) {
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(request.max_body_bytes));
    }
    if (!request.test_ca_file.empty()) {
      // libcurl takes narrow text; a Windows path's own c_str() is wide.
      const std::string ca_file = path_raw_text(request.test_ca_file);
      curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &sockets);
    curl_easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, resolver_start);
    curl_easy_setopt(h, CURLOPT_RESOLVER_START_DATA, &sockets);

    const CURLcode rc = curl_easy_perform(h);
    // The client refuses a single header line past its own limit (over
    // `kHttpHeaderLimit` too) as if memory had run out. The status line came
    // before it, and decides a request that needs nothing more.
    if (rc == CURLE_OUT_OF_MEMORY && !sink.final_headers && !sink.headers_too_large &&
        request.headers_only && status_decides(current_status(h))) {
      sink.answer_status = current_status(h);
      sink.final_headers = true;
      sink.stopped = true;
    } else if (sink.headers_too_large || (rc == CURLE_OUT_OF_MEMORY && !sink.final_headers)) {
      HttpFailure too_large = failure("the server's answer has headers larger than " +
                                      std::to_string(kHttpHeaderLimit) + " bytes");
      too_large.headers_too_large = true;
      return too_large;
    }
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      HttpFailure too_large = failure("the response body is larger than " +
                                      std::to_string(request.max_body_bytes) + " bytes");
      too_large.body_too_large = true;
      return too_large;
    }
    if (sink.unreadable) {
      return failure("the server's answer does not begin with an HTTP status line");
    }
    const bool stopped_on_purpose =
        sink.stopped && (rc == CURLE_WRITE_ERROR || rc == CURLE_OUT_OF_MEMORY);
    if (rc != CURLE_OK && !stopped_on_purpose) {
      std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
      while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
      return failure(text);
    }

    // Only a final answer is one: an exchange that ended after interim
    // answers (1xx) alone brought none.
    const long status = sink.stopped ? sink.answer_status : current_status(h);
    if (status < 200) {
      return failure(status >= 100 ? "the server sent only an interim answer (status " +
                                         std::to_string(status) + ") and no final one"
                                   : std::string("the server sent no answer"));
    }
    // The target, resolved against the address asked, as the client itself
    // would (its own record of it is kept only for an exchange read whole).
    const std::string target = sink.location.empty() ? std::string() : resolve(url, sink.location);
    if (is_redirect(status) && !target.empty()) {
      if (hop >= kHttpMaxRedirects) {
        return failure("more than " + std::to_string(kHttpMaxRedirects) + " redirects");
      }
      if (starts_with_ci(url, "https://") && !starts_with_ci(target, "https://")) {
        return failure("refused a redirect from https to another scheme");
      }
      // A post is never turned into a body-less GET (that would take a
      // redirect for an answer to the post): it goes again, with its method
      // and body, to a target of the same origin, and goes nowhere else.
      if (method == "POST") {
        const std::string from = origin_of(url);
        if (from.empty() || from != origin_of(target)) {
          return HttpFailure{status,
                             "the server answered with status " + std::to_string(status) +
                                 " and a redirect of the post to another origin",
                             {}};
        }
      }
      url = target;
      redirected = true;
      continue;
    }

    response.status = status;
    // A redirect that cannot be followed (no target, 300, 304) brought no
    // content: it is no success with an empty body.
    if (status >= 300 && status < 400) {
      return HttpFailure{status,
                         "the server answered with status " + std::to_string(status) +
                             " and no redirect that can be followed",
                         {}};
    }
    if (status >= 400) {
      return HttpFailure{status, "the server answered with status " + std::to_string(status),
                         std::move(response.body)};
    }
    return response;
  }
}

}  // namespace qm
