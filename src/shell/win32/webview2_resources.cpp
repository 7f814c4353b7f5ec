// The program's two schemes in a WebView2 view: every request of the page
// scheme and of the asset scheme is answered through the shell's portable
// scheme server, with its status, reason and headers. Pages come from the
// page store in memory and are answered at once; a local file of the asset
// protocol is read on the assets worker ("qm-webview-assets", one file after
// another) and answered back on the main thread, where the request was held
// open meanwhile.

#include <shlwapi.h>

#include <utility>

#include "common/log.h"
#include "platform/win32/wide.h"
#include "platform/worker.h"
#include "shell/page_url.h"
#include "shell/win32/webview2_main_thread.h"
#include "shell/win32/webview2_view_core.h"

namespace qm::shell::win32 {

namespace {

using platform::win32::narrow;
using platform::win32::wide;
using Core = WebView2View::Core;

// The header block of a response: "Name: value" lines joined by CRLF.
std::wstring header_text(const SchemeResponse& r) {
  std::string text = "Content-Type: " + r.content_type;
  for (const auto& [name, value] : r.headers) text += "\r\n" + name + ": " + value;
  return wide(text);
}

}  // namespace

HRESULT Core::respond(ICoreWebView2WebResourceRequestedEventArgs* args, const SchemeResponse& r) {
  if (!environment) return E_UNEXPECTED;
  if (r.body.size() > 0xFFFFFFFFu) return E_OUTOFMEMORY;
  ComPtr<IStream> stream = ComPtr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(r.body.data()), static_cast<UINT>(r.body.size())));
  if (!stream) return E_OUTOFMEMORY;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const std::wstring headers = header_text(r);
  if (HRESULT hr = environment->CreateWebResourceResponse(
          stream.get(), r.status, wide(r.reason()).c_str(), headers.c_str(), response.put());
      FAILED(hr)) {
    return hr;
  }
  return args->put_Response(response.get());
}

HRESULT Core::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!args) return S_OK;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoString uri_text;
  if (FAILED(args->get_Request(request.put())) || !request ||
      FAILED(request->get_Uri(uri_text.put()))) {
    return S_OK;
  }
  const std::string uri = narrow(uri_text.view());
  const auto parts = parse_url(uri);
  if (!parts) return S_OK;

  if (parts->scheme == kPageScheme) {
    if (!shared->pages) return S_OK;
    return respond(args, serve_page_request(*shared->pages, uri));
  }
  if (parts->scheme != kAssetScheme || !shared->assets) return S_OK;  // not ours

  std::optional<std::string> range;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
    BOOL has = FALSE;
    if (SUCCEEDED(headers->Contains(L"Range", &has)) && has) {
      CoString value;
      if (SUCCEEDED(headers->GetHeader(L"Range", value.put()))) range = narrow(value.view());
    }
  }

  // A local file is never read on the main thread.
  ComPtr<ICoreWebView2Deferral> deferral;
  if (shared->poster && SUCCEEDED(args->GetDeferral(deferral.put())) && deferral) {
    const uint64_t id = next_request++;
    held[id] = HeldRequest{ComPtr<ICoreWebView2WebResourceRequestedEventArgs>(args), deferral};
    std::weak_ptr<Core> weak = weak_from_this();
    std::shared_ptr<const ViewShared> keep = shared;
    platform::Worker& reader = platform::process_worker("qm-webview-assets");
    const Status queued = reader.post([weak, keep, id, uri, range] {
      SchemeResponse answer = serve_asset_request(
          *keep->assets, uri, range ? std::optional<std::string_view>(*range) : std::nullopt);
      (void)keep->poster->post([weak, id, answer = std::move(answer)] {
        if (const auto core = weak.lock()) core->finish_held(id, answer);
      });
    });
    if (queued) return S_OK;
    held.erase(id);
    log_line("webview", "could not start a thread for an asset request; answering it at once");
    const HRESULT hr = respond(
        args, serve_asset_request(*shared->assets, uri,
                                  range ? std::optional<std::string_view>(*range) : std::nullopt));
    (void)deferral->Complete();
    return hr;
  }
  return respond(
      args, serve_asset_request(*shared->assets, uri,
                                range ? std::optional<std::string_view>(*range) : std::nullopt));
}

void Core::finish_held(uint64_t id, const SchemeResponse& r) {
  auto it = held.find(id);
  if (it == held.end()) return;
  HeldRequest request = std::move(it->second);
  held.erase(it);
  if (HRESULT hr = respond(request.args.get(), r); FAILED(hr)) {
    log_line("webview", "could not answer an asset request in window " + spec.label);
  }
  (void)request.deferral->Complete();
}

}  // namespace qm::shell::win32
