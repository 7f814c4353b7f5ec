#include "shell/win32/webview2_view.h"

#include <utility>

#include "common/log.h"
#include "platform/win32/wide.h"
#include "shell/bridge.h"
#include "shell/page_transport.h"
#include "shell/page_url.h"
#include "shell/win32/webview2_loader.h"
#include "shell/win32/webview2_view_core.h"

namespace qm::shell::win32 {

namespace {

using platform::win32::narrow;
using platform::win32::wide;
using Core = WebView2View::Core;

// A handler of interface I whose function runs with the view's core while
// the view exists.
template <class I, class F>
ComPtr<I> core_handler(const std::shared_ptr<Core>& core, F fn) {
  std::weak_ptr<Core> weak = core;
  return make_handler<I>([weak, fn](auto... args) -> HRESULT {
    const std::shared_ptr<Core> held = weak.lock();
    if (!held) return S_OK;
    return fn(*held, args...);
  });
}

std::string co_text(const CoString& s) { return narrow(s.view()); }

}  // namespace

std::string webview2_transport_script(const std::string& label, const std::string& secret,
                                      const std::string& facts_json) {
  return page_transport_script(label, secret, facts_json, chrome_webview_channel(own_origin()));
}

void Core::report(const std::string& sentence) {
  log_line("webview", "window " + spec.label + ": " + sentence);
  if (failed) return;
  failed = true;
  if (callbacks.failed) callbacks.failed(sentence);
}

void Core::post_message(const std::string& message) {
  CoString source;
  if (FAILED(webview->get_Source(source.put())) || !is_own_origin(co_text(source))) return;
  (void)webview->PostWebMessageAsString(wide(message).c_str());
}

HRESULT Core::wire(ICoreWebView2Environment* env, ICoreWebView2Controller* ctl) {
  if (!env || !ctl) return E_POINTER;
  environment = ComPtr<ICoreWebView2Environment>(env);
  controller = ComPtr<ICoreWebView2Controller>(ctl);
  if (HRESULT hr = controller->get_CoreWebView2(webview.put()); FAILED(hr) || !webview) {
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  auto self = shared_from_this();

  // No developer tools, status bar or zoom; the page's alert and confirm go
  // to the window's own message boxes. The default context menu stays: the
  // pages that want none suppress it themselves.
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview->get_Settings(settings.put())) && settings) {
    (void)settings->put_AreDevToolsEnabled(FALSE);
    (void)settings->put_IsStatusBarEnabled(FALSE);
    (void)settings->put_IsZoomControlEnabled(FALSE);
    (void)settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  }

  // The runtime draws only fully opaque or fully transparent backgrounds.
  if (spec.transparent || spec.background) {
    if (auto ctl2 = controller.query<ICoreWebView2Controller2>()) {
      COREWEBVIEW2_COLOR color{0, 0, 0, 0};
      if (!spec.transparent && spec.background && spec.background->alpha != 0) {
        color = {255, spec.background->red, spec.background->green, spec.background->blue};
      }
      (void)ctl2->put_DefaultBackgroundColor(color);
    }
  }

  // Both schemes are answered here, whatever the request.
  EventRegistrationToken token{};
  for (std::string_view scheme : {kPageScheme, kAssetScheme}) {
    const std::wstring filter = wide(std::string(scheme) + "://*");
    if (HRESULT hr = webview->AddWebResourceRequestedFilter(filter.c_str(),
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        FAILED(hr)) {
      return hr;
    }
  }
  (void)webview->add_WebResourceRequested(
      core_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          self, [](Core& core, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return core.on_resource_requested(args);
          })
          .get(),
      &token);

  (void)webview->add_WebMessageReceived(
      core_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          self,
          [](Core& core, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (!args) return S_OK;
            CoString text;
            if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
            std::string message = co_text(text);
            // Only the own page's transport knows the secret.
            if (message.compare(0, core.secret.size(), core.secret) != 0) {
              log_line("bridge", "dropped a message from outside the page's transport in window " +
                                     core.spec.label);
              return S_OK;
            }
            message.erase(0, core.secret.size());
            CoString source;
            const bool own =
                SUCCEEDED(args->get_Source(source.put())) && is_own_origin(co_text(source));
            if (core.callbacks.message) core.callbacks.message(std::move(message), own);
            return S_OK;
          })
          .get(),
      &token);

  (void)webview->add_NavigationStarting(
      core_handler<ICoreWebView2NavigationStartingEventHandler>(
          self, [](Core& core, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (!args || !core.spec.navigation) return S_OK;
            CoString uri;
            if (FAILED(args->get_Uri(uri.put())) || !core.spec.navigation(co_text(uri))) {
              (void)args->put_Cancel(TRUE);
            }
            return S_OK;
          })
          .get(),
      &token);

  // No page holds a frame: every frame's navigation is refused.
  (void)webview->add_FrameNavigationStarting(
      core_handler<ICoreWebView2NavigationStartingEventHandler>(
          self, [](Core&, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (args) (void)args->put_Cancel(TRUE);
            return S_OK;
          })
          .get(),
      &token);

  // Pages never open windows of their own.
  (void)webview->add_NewWindowRequested(
      core_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          self, [](Core&, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            if (args) (void)args->put_Handled(TRUE);
            return S_OK;
          })
          .get(),
      &token);

  (void)webview->add_ScriptDialogOpening(
      core_handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
          self, [](Core& core, ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
            if (!args) return S_OK;
            COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
            (void)args->get_Kind(&kind);
            CoString text;
            (void)args->get_Message(text.put());
            switch (kind) {
              case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
                if (core.callbacks.script_dialog) (void)core.callbacks.script_dialog(co_text(text), false);
                (void)args->Accept();
                break;
              case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
                if (core.callbacks.script_dialog && core.callbacks.script_dialog(co_text(text), true)) {
                  (void)args->Accept();
                }
                break;
              case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD:
                (void)args->Accept();
                break;
              default:  // a prompt is answered as cancelled
                break;
            }
            return S_OK;
          })
          .get(),
      &token);

  (void)webview->add_ProcessFailed(
      core_handler<ICoreWebView2ProcessFailedEventHandler>(
          self, [](Core& core, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind =
                COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
            if (args) (void)args->get_ProcessFailedKind(&kind);
            switch (kind) {
              case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
                core.report("The WebView2 browser process ended, so this window cannot show its "
                            "page. Start Quillmark again.");
                break;
              case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
              case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
                core.report("The page's WebView2 process ended, so this window cannot show its "
                            "page. Start Quillmark again.");
                break;
              default:  // a helper process the runtime starts again by itself
                log_line("webview", "a WebView2 helper process ended in window " + core.spec.label);
                break;
            }
            return S_OK;
          })
          .get(),
      &token);

  auto focus_handler = [](bool focused) {
    return [focused](Core& core, ICoreWebView2Controller*, IUnknown*) {
      if (core.callbacks.focus_changed) core.callbacks.focus_changed(focused);
      return S_OK;
    };
  };
  (void)controller->add_GotFocus(
      core_handler<ICoreWebView2FocusChangedEventHandler>(self, focus_handler(true)).get(), &token);
  (void)controller->add_LostFocus(
      core_handler<ICoreWebView2FocusChangedEventHandler>(self, focus_handler(false)).get(),
      &token);

  // The kept requests: the last bounds and visibility, the focus, then the
  // messages in order (each still only for a page of the own origin).
  if (bounds) {
    const RECT rect{bounds->x, bounds->y, bounds->x + static_cast<LONG>(bounds->width),
                    bounds->y + static_cast<LONG>(bounds->height)};
    (void)controller->put_Bounds(rect);
  }
  if (visible) (void)controller->put_IsVisible(*visible ? TRUE : FALSE);
  if (focus_wanted) (void)controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  while (!messages.empty()) {
    post_message(messages.front());
    messages.pop_front();
  }

  // The page is loaded once its transport is in place for every document.
  const std::wstring script = wide(webview2_transport_script(spec.label, secret, shared->page_facts));
  return webview->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      core_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          self,
          [](Core& core, HRESULT result, LPCWSTR) {
            if (FAILED(result)) {
              log_line("webview", failure_sentence("The page transport of window " +
                                                       core.spec.label + " could not be installed",
                                                   result));
            }
            core.navigated = true;
            if (HRESULT hr = core.webview->Navigate(wide(core.spec.url).c_str()); FAILED(hr)) {
              core.report(failure_sentence("The page could not be opened", hr));
            }
            return S_OK;
          })
          .get());
}

WebView2View::WebView2View(std::shared_ptr<const ViewShared> shared, ViewSpec spec,
                           ViewCallbacks callbacks)
    : m_core(std::make_shared<Core>()) {
  m_core->shared = std::move(shared);
  m_core->spec = std::move(spec);
  m_core->callbacks = std::move(callbacks);
  m_core->secret = make_view_secret();
}

WebView2View::~WebView2View() {
  // The handlers hold the core weakly; closing the controller ends the view.
  if (m_core->controller) (void)m_core->controller->Close();
}

ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> WebView2View::controller_handler(
    ComPtr<ICoreWebView2Environment> environment) {
  std::weak_ptr<Core> weak = m_core;
  return make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [weak, environment](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        const std::shared_ptr<Core> core = weak.lock();
        if (!core) {
          // The view went before its controller came: close it at once.
          if (controller) (void)controller->Close();
          return S_OK;
        }
        if (FAILED(result) || !controller) {
          core->report(failure_sentence("This window's web view could not be made",
                                        FAILED(result) ? result : E_FAIL));
          return S_OK;
        }
        if (HRESULT hr = core->wire(environment.get(), controller); FAILED(hr)) {
          core->report(failure_sentence("This window's web view could not be set up", hr));
        }
        return S_OK;
      });
}

HRESULT WebView2View::attach(ICoreWebView2Environment* environment,
                             ICoreWebView2Controller* controller) {
  const HRESULT hr = m_core->wire(environment, controller);
  if (FAILED(hr)) m_core->report(failure_sentence("This window's web view could not be set up", hr));
  return hr;
}

void WebView2View::attach_failed(HRESULT result) {
  m_core->report(failure_sentence("This window's web view could not be made", result));
}

void WebView2View::fail(const std::string& sentence) { m_core->report(sentence); }

void WebView2View::set_bounds(const ViewBounds& bounds) {
  m_core->bounds = bounds;
  if (!m_core->controller) return;
  const RECT rect{bounds.x, bounds.y, bounds.x + static_cast<LONG>(bounds.width),
                  bounds.y + static_cast<LONG>(bounds.height)};
  (void)m_core->controller->put_Bounds(rect);
}

void WebView2View::set_visible(bool visible) {
  m_core->visible = visible;
  if (m_core->controller) (void)m_core->controller->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2View::parent_moved() {
  if (m_core->controller) (void)m_core->controller->NotifyParentWindowPositionChanged();
}

void WebView2View::focus() {
  if (!m_core->controller) {
    m_core->focus_wanted = true;
    return;
  }
  (void)m_core->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2View::deliver(const std::string& message) {
  if (!m_core->webview) {
    m_core->messages.push_back(message);
    return;
  }
  m_core->post_message(message);
}

std::string WebView2View::current_url() const {
  if (!m_core->webview || !m_core->navigated) return {};
  CoString source;
  if (FAILED(m_core->webview->get_Source(source.put()))) return {};
  return co_text(source);
}

}  // namespace qm::shell::win32
