#pragma once
// The state of one WebView2 view, shared by its files. Event handlers hold it
// weakly: a handler that runs after its view is gone does nothing.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/scheme_server.h"
#include "shell/win32/webview2_view.h"

namespace qm::shell::win32 {

struct WebView2View::Core : std::enable_shared_from_this<WebView2View::Core> {
  std::shared_ptr<const ViewShared> shared;
  ViewSpec spec;
  ViewCallbacks callbacks;
  // What the page's transport puts before every message.
  std::string secret;

  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  bool failed = false;
  bool navigated = false;  // the page's navigation was asked for

  // Requests kept until the controller is there.
  std::optional<ViewBounds> bounds;
  std::optional<bool> visible;
  bool focus_wanted = false;
  std::deque<std::string> messages;

  // Asset requests being answered by the asset reader, by id.
  struct HeldRequest {
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
  };
  uint64_t next_request = 1;
  std::map<uint64_t, HeldRequest> held;

  void report(const std::string& sentence);
  HRESULT wire(ICoreWebView2Environment* env, ICoreWebView2Controller* ctl);
  void post_message(const std::string& message);

  // webview2_resources.cpp
  HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT respond(ICoreWebView2WebResourceRequestedEventArgs* args, const SchemeResponse& r);
  void finish_held(uint64_t id, const SchemeResponse& r);
};

}  // namespace qm::shell::win32
