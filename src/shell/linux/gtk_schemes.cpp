#include "shell/linux/gtk_shell_impl.h"
#include "shell/scheme_server.h"

namespace qm::shell {

namespace {

void finish(WebKitURISchemeRequest* request, const SchemeResponse& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.reason());
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  finish(request, serve_page_request(impl->store, webkit_uri_scheme_request_get_uri(request)));
}

// A local file is never read on the main thread: the request is answered
// from the reader's worker, through the loop's queue. A request whose answer
// comes after the loop has ended is left open for the process's end.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  std::optional<std::string> range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  g_object_ref(request);
  const bool queued = impl->reads.read(
      webkit_uri_scheme_request_get_uri(request), std::move(range),
      [impl, request](SchemeResponse answer) {
        (void)impl->post([request, answer = std::move(answer)] {
          finish(request, answer);
          g_object_unref(request);
        });
      });
  if (!queued) {
    finish(request, unavailable_response());
    g_object_unref(request);
  }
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
