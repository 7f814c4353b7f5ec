#include "common/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/path_text.h"
#include "common/text.h"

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
  long answer_status = 0;      // of the last status line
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

// One header line of an answer (the status line and the empty line that
// ends the headers included). Returning anything but `n` ends the exchange.
size_t read_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new answer (an interim one, a redirect's, or the final one).
    sink->header_bytes = 0;
    sink->answer_status = 0;
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      long code = 0;
      for (size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        code = code * 10 + (line[i] - '0');
      }
      sink->answer_status = code;
    }
  }
  sink->header_bytes += n;
  if (sink->header_bytes > kHttpHeaderLimit) {
    sink->headers_too_large = true;
    return 0;
  }
  if (line == "\r\n" || line == "\n") {
    if (sink->answer_status >= 100 && sink->answer_status < 200) return n;  // interim
    sink->final_headers = true;
    // The status decides; a redirect's body is read and dropped, so that its
    // target is known.
    if (sink->headers_only && !is_redirect(sink->answer_status)) {
      sink->stopped = true;
      return 0;
    }
  }
  return n;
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

}  // namespace

HttpResult http_send(const HttpRequest& request) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return failure("the HTTP client could not be started");
  CURL* h = handle.get();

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

    const CURLcode rc = curl_easy_perform(h);
    // The client refuses a single header line past its own limit (over
    // `kHttpHeaderLimit` too) as if memory had run out.
    if (sink.headers_too_large || (rc == CURLE_OUT_OF_MEMORY && !sink.final_headers)) {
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
    if (rc != CURLE_OK && !(sink.stopped && rc == CURLE_WRITE_ERROR)) {
      std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
      while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
      return failure(text);
    }

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (is_redirect(status) && location != nullptr) {
      if (hop >= kHttpMaxRedirects) {
        return failure("more than " + std::to_string(kHttpMaxRedirects) + " redirects");
      }
      const std::string target = location;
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
