#include "shell/win32/webview2_view.h"

#include <optional>
#include <utility>

#include "common/log.h"
#include "platform/win32/wide.h"
#include "shell/bridge.h"
#include "shell/page_transport.h"
#include "shell/page_url.h"
#include "shell/win32/webview2_loader.h"
#include "shell/win32/webview2_main_thread.h"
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

// The view's background as the runtime takes it: only fully opaque or fully
// transparent; none where the window asks for none.
std::optional<COREWEBVIEW2_COLOR> background_color(const ViewSpec& spec) {
  if (!spec.transparent && !spec.background) return std::nullopt;
  COREWEBVIEW2_COLOR color{0, 0, 0, 0};
  if (!spec.transparent && spec.background && spec.background->alpha != 0) {
    color = {255, spec.background->red, spec.background->green, spec.background->blue};
  }
  return color;
}

std::string page_load_failed(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  return "This window's page could not be loaded (WebView2 error " +
         std::to_string(static_cast<int>(status)) +
         "), so Quillmark cannot show it. Start Quillmark again.";
}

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

  // No developer tools, status bar or zoom (neither Ctrl with the wheel or
  // keys nor pinch), none of the browser's own keys (reload, print, find,
  // back and forward; editing keys stay) and no swipe back; the page's alert
  // and confirm go to the window's own message boxes. The default context
  // menu stays: the pages that want none suppress it themselves. A runtime
  // without the later settings interfaces goes without those settings.
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview->get_Settings(settings.put())) && settings) {
    (void)settings->put_AreDevToolsEnabled(FALSE);
    (void)settings->put_IsStatusBarEnabled(FALSE);
    (void)settings->put_IsZoomControlEnabled(FALSE);
    (void)settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    if (auto keys = settings.query<ICoreWebView2Settings3>()) {
      (void)keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    if (auto pinch = settings.query<ICoreWebView2Settings5>()) {
      (void)pinch->put_IsPinchZoomEnabled(FALSE);
    }
    if (auto swipe = settings.query<ICoreWebView2Settings6>()) {
      (void)swipe->put_IsSwipeNavigationEnabled(FALSE);
    }
  }

  // Given again where the controller options could not carry it.
  if (const auto color = background_color(spec)) {
    if (auto ctl2 = controller.query<ICoreWebView2Controller2>()) {
      (void)ctl2->put_DefaultBackgroundColor(*color);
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
          self,
          [](Core& core, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return core.on_resource_requested(args);
          })
          .get(),
      &token);

  (void)webview->add_WebMessageReceived(
      core_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          self,
          [](Core& core, ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (!args || !core.current(sender)) return S_OK;
            core.unresponsive = false;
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
          self,
          [](Core& core, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (!args) return S_OK;
            CoString uri;
            const bool have_uri = SUCCEEDED(args->get_Uri(uri.put()));
            if (core.spec.navigation && (!have_uri || !core.spec.navigation(co_text(uri)))) {
              (void)args->put_Cancel(TRUE);
              return S_OK;
            }
            UINT64 id = 0;
            if (have_uri && is_own_origin(co_text(uri)) && SUCCEEDED(args->get_NavigationId(&id))) {
              core.own_navigations.insert(id);
            }
            return S_OK;
          })
          .get(),
      &token);

  // A page of the own origin that did not load is said like a missing
  // runtime: the window shows why. A navigation that was cancelled (by the
  // rule above, or by a newer one) is no failure.
  (void)webview->add_NavigationCompleted(
      core_handler<ICoreWebView2NavigationCompletedEventHandler>(
          self,
          [](Core& core, ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
            if (!args || !core.current(sender)) return S_OK;
            UINT64 id = 0;
            if (FAILED(args->get_NavigationId(&id)) || core.own_navigations.erase(id) == 0) {
              return S_OK;
            }
            core.unresponsive = false;
            BOOL success = TRUE;
            COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
            (void)args->get_IsSuccess(&success);
            if (success) return S_OK;
            (void)args->get_WebErrorStatus(&status);
            if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return S_OK;
            core.report(page_load_failed(status));
            return S_OK;
          })
          .get(),
      &token);

  // No page holds a frame: every frame's navigation is refused.
  (void)webview->add_FrameNavigationStarting(
      core_handler<ICoreWebView2NavigationStartingEventHandler>(
          self,
          [](Core&, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (args) (void)args->put_Cancel(TRUE);
            return S_OK;
          })
          .get(),
      &token);

  // Pages never open windows of their own.
  (void)webview->add_NewWindowRequested(
      core_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          self,
          [](Core&, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            if (args) (void)args->put_Handled(TRUE);
            return S_OK;
          })
          .get(),
      &token);

  // The page's alert and confirm wait, through the event's deferral, for the
  // window's message box, which runs once the event has returned: a modal
  // loop inside the runtime's event would hold every view's events.
  (void)webview->add_ScriptDialogOpening(
      core_handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
          self,
          [](Core& core, ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
            if (!args) return S_OK;
            COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
            (void)args->get_Kind(&kind);
            if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) {
              (void)args->Accept();
              return S_OK;
            }
            // A prompt is answered as cancelled.
            if (kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT &&
                kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM) {
              return S_OK;
            }
            const bool confirm = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
            if (!core.callbacks.script_dialog) {
              if (!confirm) (void)args->Accept();
              return S_OK;
            }
            CoString text;
            (void)args->get_Message(text.put());
            ComPtr<ICoreWebView2Deferral> deferral;
            if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
              // Without a deferral the page cannot wait: it goes on as cancelled.
              log_line("webview", "a dialog of the page in window " + core.spec.label +
                                      " could not be held open");
              return S_OK;
            }
            ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> held(args);
            auto answered = std::make_shared<bool>(false);
            core.callbacks.script_dialog(
                co_text(text), confirm, [held, deferral, answered](bool accepted) {
                  if (*answered) return;
                  *answered = true;
                  if (accepted) (void)held->Accept();
                  (void)deferral->Complete();
                });
            return S_OK;
          })
          .get(),
      &token);

  (void)webview->add_ProcessFailed(
      core_handler<ICoreWebView2ProcessFailedEventHandler>(
          self,
          [](Core& core, ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
            // A report of a view made before a new browser process is old news.
            if (!core.current(sender)) return S_OK;
            COREWEBVIEW2_PROCESS_FAILED_KIND kind =
                COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
            if (args) (void)args->get_ProcessFailedKind(&kind);
            switch (kind) {
              case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
                core.browser_process_ended();
                break;
              case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
                core.page_process_ended();
                break;
              case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
                // Busy, not ended: the runtime leaves it running and says so
                // again every few seconds while it lasts. Said once here.
                if (!core.unresponsive) {
                  log_line("webview", "the page in window " + core.spec.label +
                                          " does not answer for now");
                }
                core.unresponsive = true;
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
  tell_visibility();
  if (focus_wanted) (void)controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  while (!messages.empty()) {
    post_message(messages.front());
    messages.pop_front();
  }

  // The page is loaded once its transport is in place for every document.
  const std::wstring script =
      wide(webview2_transport_script(spec.label, secret, shared->page_facts));
  return webview->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      core_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          self,
          [shown = webview.get()](Core& core, HRESULT result, LPCWSTR) {
            if (!core.webview || core.webview.get() != shown || core.failed) return S_OK;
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

void Core::tell_visibility() {
  if (!controller || !visible) return;
  if (!spec.runs_hidden) {
    (void)controller->put_IsVisible(*visible ? TRUE : FALSE);
    return;
  }
  // A view that runs hidden stays visible to the runtime while its window is
  // hidden (a view the runtime takes as hidden has its timers slowed). On
  // every show the runtime is told the view was hidden and is shown again,
  // so that a view made, loaded and sized while its window was hidden draws
  // and takes input once the window is on screen.
  if (*visible) {
    (void)controller->put_IsVisible(FALSE);
    (void)controller->put_IsVisible(TRUE);
    (void)controller->NotifyParentWindowPositionChanged();
  }
}

RecoveryBudget::Clock::time_point Core::now() const {
  return shared && shared->clock ? shared->clock() : RecoveryBudget::Clock::now();
}

ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> Core::completion(
    ComPtr<ICoreWebView2Environment> env) {
  std::weak_ptr<Core> weak = weak_from_this();
  return make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [weak, env](HRESULT result, ICoreWebView2Controller* made) -> HRESULT {
        const std::shared_ptr<Core> core = weak.lock();
        // The view went (or was made again) before its controller came:
        // close it at once.
        if (!core || core->environment.get() != env.get() || core->controller) {
          if (made) (void)made->Close();
          return S_OK;
        }
        if (FAILED(result) || !made) {
          core->report(failure_sentence("This window's web view could not be made",
                                        FAILED(result) ? result : E_FAIL));
          return S_OK;
        }
        if (HRESULT hr = core->wire(env.get(), made); FAILED(hr)) {
          core->report(failure_sentence("This window's web view could not be set up", hr));
        }
        return S_OK;
      });
}

void Core::create(ComPtr<ICoreWebView2Environment> env) {
  if (!env) return;
  environment = env;
  const auto handler = completion(env);
  HRESULT hr = E_NOINTERFACE;
  // The background from the first frame on (no white flash before a dark
  // page), where the runtime takes controller options.
  ComPtr<ICoreWebView2ControllerOptions> options;
  const auto color = background_color(spec);
  if (auto env10 = env.query<ICoreWebView2Environment10>();
      env10 && color && SUCCEEDED(env10->CreateCoreWebView2ControllerOptions(options.put())) &&
      options) {
    if (auto with_color = options.query<ICoreWebView2ControllerOptions3>()) {
      (void)with_color->put_DefaultBackgroundColor(*color);
    }
    hr = env10->CreateCoreWebView2ControllerWithOptions(parent, options.get(), handler.get());
  }
  if (hr == E_NOINTERFACE) hr = env->CreateCoreWebView2Controller(parent, handler.get());
  if (FAILED(hr)) report(failure_sentence("This window's web view could not be made", hr));
}

void Core::remake(ComPtr<ICoreWebView2Environment> env) {
  if (failed) return;
  if (!env) {
    report(kBrowserProcessGaveUp);
    return;
  }
  browser_lost = false;
  controller.reset();
  webview.reset();
  navigated = false;
  own_navigations.clear();
  unresponsive = false;
  create(std::move(env));
}

void Core::page_process_ended() {
  if (!webview || failed) return;
  if (!reloads.spend(now())) {
    report(kPageProcessGaveUp);
    return;
  }
  log_line("webview", "the page's WebView2 process ended in window " + spec.label +
                          "; the page is loaded again");
  // The runtime has made a new page process showing its error page; loading
  // the page again brings it back. Done once the event has returned.
  std::weak_ptr<Core> weak = weak_from_this();
  ComPtr<ICoreWebView2> shown = webview;
  auto reload = [weak, shown] {
    const auto core = weak.lock();
    if (!core || core->failed || core->webview.get() != shown.get()) return;
    if (HRESULT hr = core->webview->Reload(); FAILED(hr)) {
      core->report(failure_sentence("The page could not be loaded again", hr));
    }
  };
  if (!shared || !shared->poster || !shared->poster->post(reload)) reload();
}

void Core::browser_process_ended() {
  if (failed || browser_lost) return;
  // Every view of the environment is closed by the runtime; the environment
  // makes a new browser process and the views again.
  browser_lost = true;
  controller.reset();
  webview.reset();
  own_navigations.clear();
  log_line("webview", "the WebView2 browser process ended (window " + spec.label + ")");
  if (shared && shared->browser_lost) {
    shared->browser_lost();
  } else {
    report(kBrowserProcessGaveUp);
  }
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
  m_core->environment = environment;
  return m_core->completion(std::move(environment));
}

void WebView2View::create(ComPtr<ICoreWebView2Environment> environment, HWND parent) {
  m_core->parent = parent;
  m_core->create(std::move(environment));
}

HRESULT WebView2View::attach(ICoreWebView2Environment* environment,
                             ICoreWebView2Controller* controller) {
  const HRESULT hr = m_core->wire(environment, controller);
  if (FAILED(hr))
    m_core->report(failure_sentence("This window's web view could not be set up", hr));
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
  const bool changed = m_core->visible != visible;
  m_core->visible = visible;
  if (changed) m_core->tell_visibility();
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
