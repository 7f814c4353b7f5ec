#include "account/verify.h"

#include "account/token.h"
#include "http/http_client.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "common/text.h"

namespace qm::account {

std::optional<std::string> email_from_me(const std::string& body) {
  auto parsed = parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("email");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<std::string> verify_token(const VerifyOptions& options) {
  const auto token = saved_token();
  if (!token) return make_error("no token saved yet");
  const std::string base = api_base_url();
  if (Status allowed = check_service_address(base); !allowed) return allowed.error();

  HttpRequest request;
  request.method = "GET";
  request.url = base + "/v1/me";
  request.headers = {{"Authorization", "Bearer " + *token}, {"accept", "application/json"}};
  request.timeout = options.timeout;
  request.max_body_bytes = kHttpTextBodyLimit;
  request.test_ca_file = options.test_ca_file;
  const HttpResult result = http_send(request);
  if (result) {
    if (auto email = email_from_me(to_utf8_lossy(result.value().body))) return *email;
    return make_error("the service answered with something unexpected");
  }
  const HttpFailure& failure = result.failure();
  if (failure.status == 401) return make_error("the token is invalid or revoked");
  if (failure.status != 0) {
    return make_error("the service answered HTTP " + std::to_string(failure.status));
  }
  // An answer whose body is too long to read is the reader's failure, not
  // the connection's.
  if (failure.description.rfind("the response body is larger than", 0) == 0) {
    return make_error(failure.description);
  }
  return make_error("could not reach " + api_base_url() + ": " + failure.description);
}

OrderedJson api_status_json(const ApiStatus& status) {
  OrderedJson doc = OrderedJson::object();
  doc["baseUrl"] = status.base_url;
  doc["hasToken"] = status.has_token;
  doc["tokenTail"] = status.token_tail ? OrderedJson(*status.token_tail) : OrderedJson(nullptr);
  if (status.email) doc["email"] = *status.email;
  return doc;
}

std::string serialize_api_status(const ApiStatus& status) {
  return to_compact(api_status_json(status));
}

ApiStatus current_api_status() {
  ApiStatus status;
  status.base_url = api_base_url();
  const auto token = saved_token();
  status.has_token = token.has_value();
  if (token) status.token_tail = tail_of(*token);
  return status;
}

void token_check_worker() {
  if (!saved_token()) return;
  Result<std::string> email = verify_token();
  if (email) {
    log_line("sync", "token verified for " + *email);
  } else {
    log_line("sync", "the saved token was refused: " + email.message());
  }
}

}  // namespace qm::account
