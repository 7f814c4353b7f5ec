#include "shell/linux/gtk_shell_impl.h"

namespace qm::shell {

namespace {

// Served with every page: no page may hold a frame or an embedded document,
// so no document of another origin ever runs inside a window; and only the
// program's own script files run, so no script written into a page (inline,
// in an attribute or a javascript: address) runs in it or in a frame of its
// origin that takes its policy (srcdoc, about:blank).
constexpr const char* kPagePolicy =
    "frame-src 'none'; child-src 'none'; object-src 'none'; script-src 'self'";

void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                  std::string body, const std::string& content_range = {},
                  const char* policy = nullptr) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  const char* reason = status == 200   ? "OK"
                       : status == 206 ? "Partial Content"
                       : status == 403 ? "Forbidden"
                       : status == 404 ? "Not Found"
                       : status == 416 ? "Range Not Satisfiable"
                                       : "Error";
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  if (!content_range.empty()) {
    soup_message_headers_append(headers, "Content-Range", content_range.c_str());
  }
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  if (!url || url->host != kPageHost || url->port) {
    finish_bytes(request, 404, "text/plain", "not found");
    return;
  }
  Result<ServedPage> page = impl->store.serve(url->path);
  if (!page) {
    finish_bytes(request, 404, "text/plain", "not found");
    return;
  }
  finish_bytes(request, 200, page->content_type, std::move(page->bytes), {}, kPagePolicy);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  if (!url || url->host != "localhost" || url->port) {
    finish_bytes(request, 403, "text/plain", "forbidden");
    return;
  }
  std::optional<std::string> range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  AssetResponse r = impl->assets.serve(url->path, range ? std::optional<std::string_view>(*range)
                                                        : std::nullopt);
  finish_bytes(request, r.status, r.content_type, std::move(r.body), r.content_range);
}
}  // namespace

void GtkShell::Impl::ensure_context() {
  if (context) return;
  context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_page,
                                         this, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), serve_asset,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAssetScheme).c_str());
}

}  // namespace qm::shell
