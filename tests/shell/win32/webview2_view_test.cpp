// The WebView2 glue of one view against stand-ins of the WebView2 objects:
// the command bridge both ways, the two schemes, the navigation rules and
// the requests kept until the controller is there.

#include "shell/win32/webview2_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>

#include "common/path_text.h"
#include "shell/asset_scope.h"
#include "shell/bridge.h"
#include "shell/page_store.h"
#include "shell/page_url.h"
#include "shell/scheme_server.h"
#include "shell/win32/webview2_main_thread.h"
#include "shell/win32/webview2_view_core.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"
#include "webview2_fakes.h"

namespace qm::shell::win32 {
namespace {

using namespace fakes;

// Runs the jobs already carried to this thread (none waits for more).
void run_posted() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

struct Fixture {
  PageStore pages{embedded_pages()};
  AssetScope assets;
  std::chrono::steady_clock::time_point now{};
  std::shared_ptr<ViewShared> shared = [this] {
    auto s = std::make_shared<ViewShared>();
    s->pages = &pages;
    s->assets = &assets;
    s->page_facts = R"({"advanced":true})";
    s->poster = std::make_shared<MainThreadPoster>();
    s->clock = [this] { return now; };
    return s;
  }();
  ComPtr<FakeEnvironment> environment = make_fake<FakeEnvironment>();
  ComPtr<FakeController> controller = make_fake<FakeController>();
  FakeWebView& webview = *controller->webview.get();

  std::unique_ptr<WebView2View> make(ViewSpec spec, ViewCallbacks callbacks = {}) {
    return std::make_unique<WebView2View>(shared, std::move(spec), std::move(callbacks));
  }

  // The view's secret, as its transport script holds it.
  std::string secret() const {
    std::smatch m;
    static const std::regex pattern(R"re(const secret = "([0-9a-f]{32})";)re");
    if (webview.scripts.empty() || !std::regex_search(webview.scripts[0], m, pattern)) return {};
    return m[1];
  }

  void page_sends(const std::string& source, const std::string& text) {
    auto args = make_fake<FakeMessage>(source, text);
    ASSERT_TRUE(webview.on_message);
    webview.on_message->Invoke(&webview, args.get());
  }

  ComPtr<FakeResourceRequest> request(const std::string& uri,
                                      std::optional<std::string> range = std::nullopt) {
    auto args = make_fake<FakeResourceRequest>(uri);
    if (range) args->request->headers->values["Range"] = *range;
    EXPECT_TRUE(webview.on_resource);
    webview.on_resource->Invoke(&webview, args.get());
    // An asset is read on a thread of its own and answered on this one.
    while (args->deferral && !args->deferral->completed) {
      MSG msg;
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
      DispatchMessageW(&msg);
    }
    return args;
  }
};

ViewSpec spec_for(const std::string& label, NavigationHandler navigation = {}) {
  ViewSpec spec;
  spec.label = label;
  spec.url = page_url("settings.html");
  spec.navigation = std::move(navigation);
  return spec;
}

TEST(WebView2View, WiresTheViewThenLoadsThePageWithItsTransport) {
  Fixture f;
  ViewSpec spec = spec_for("overlay-local");
  spec.transparent = true;
  auto view = f.make(spec);
  // Kept until the controller is there; the last bounds win.
  view->set_bounds({1, 2, 30, 40});
  view->set_bounds({5, 6, 300, 200});
  view->set_visible(false);
  view->focus();
  EXPECT_EQ(view->current_url(), "");

  ASSERT_EQ(view->attach(f.environment.get(), f.controller.get()), S_OK);
  ASSERT_TRUE(f.controller->bounds);
  EXPECT_EQ(f.controller->bounds->left, 5);
  EXPECT_EQ(f.controller->bounds->top, 6);
  EXPECT_EQ(f.controller->bounds->right, 305);
  EXPECT_EQ(f.controller->bounds->bottom, 206);
  EXPECT_EQ(f.controller->visible, FALSE);
  EXPECT_EQ(f.controller->focus_moves, 1);
  ASSERT_TRUE(f.controller->background);
  EXPECT_EQ(f.controller->background->A, 0);

  const std::map<std::string, BOOL> settings{
      {"dev tools", FALSE},      {"status bar", FALSE}, {"zoom", FALSE}, {"script dialogs", FALSE},
      {"browser keys", FALSE}, {"pinch", FALSE},      {"swipe", FALSE}};
  EXPECT_EQ(f.webview.settings->set, settings);
  EXPECT_EQ(f.webview.filters, (std::vector<std::string>{"quillmark://*", "qm-asset://*"}));

  // The transport script first (the fake refuses it after a navigation), then the page.
  ASSERT_EQ(f.webview.scripts.size(), 1u);
  const std::string& script = f.webview.scripts[0];
  EXPECT_NE(script.find("label: \"overlay-local\""), std::string::npos);
  EXPECT_NE(script.find("window.chrome && window.chrome.webview"), std::string::npos);
  EXPECT_NE(script.find("location.protocol === \"quillmark:\""), std::string::npos);
  EXPECT_NE(script.find(R"(JSON.parse("{\"advanced\":true}"))"), std::string::npos);
  EXPECT_EQ(f.secret().size(), 32u);
  EXPECT_EQ(f.webview.navigated, (std::vector<std::string>{"quillmark://localhost/settings.html"}));

  f.webview.source = "quillmark://localhost/settings.html";
  EXPECT_EQ(view->current_url(), "quillmark://localhost/settings.html");
  view.reset();
  EXPECT_TRUE(f.controller->closed);
}

TEST(WebView2View, CarriesThePageCallsToTheBridgeAndItsRepliesBack) {
  Fixture f;
  CommandTable commands;
  commands.add("get_version", [](const CommandArgs&, const CommandContext&) -> Reply {
    return OrderedJson("0.2.78");
  });
  const CommandTable shell_functions;
  const PermissionSet permissions;
  WebView2View* shown = nullptr;
  std::vector<std::pair<std::string, bool>> received;
  ViewCallbacks callbacks;
  callbacks.message = [&](std::string text, bool own) {
    received.emplace_back(text, own);
    handle_page_message(text, Caller{own, "settings"}, commands, shell_functions, permissions,
                        [&](std::string reply) { shown->deliver(reply); });
  };
  auto view = f.make(spec_for("settings"), callbacks);
  shown = view.get();
  ASSERT_EQ(view->attach(f.environment.get(), f.controller.get()), S_OK);
  const std::string call = R"({"id":7,"cmd":"get_version","args":{}})";

  // The own page: its call is answered, and the reply posted back as text.
  f.webview.source = "quillmark://localhost/settings.html";
  f.page_sends(f.webview.source, f.secret() + call);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], std::make_pair(call, true));
  EXPECT_EQ(f.webview.posted,
            (std::vector<std::string>{R"({"kind":"reply","id":7,"ok":true,"value":"0.2.78"})"}));

  // Without the secret (not the page's transport): dropped.
  f.page_sends(f.webview.source, call);
  EXPECT_EQ(received.size(), 1u);

  // A page of another origin is not own: the bridge refuses it, and its
  // refusal is not posted to a page of another origin either.
  f.webview.source = "https://elsewhere.example/settings.html";
  f.page_sends(f.webview.source, f.secret() + call);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_FALSE(received[1].second);
  EXPECT_EQ(f.webview.posted.size(), 1u);
  view->deliver(event_message("sessions-changed", "null"));
  EXPECT_EQ(f.webview.posted.size(), 1u);
  // A look-alike origin is another origin.
  f.webview.source = "quillmark://localhost.example/settings.html";
  view->deliver(event_message("sessions-changed", "null"));
  EXPECT_EQ(f.webview.posted.size(), 1u);
}

TEST(WebView2View, AnswersPagesFromTheStoreAndAssetsFromTheScope) {
  Fixture f;
  test::TempDir tmp;
  const auto art = tmp.path() / "cardart";
  test::write_file(art / "Card_A.png", "0123456789");
  test::write_file(tmp.path() / "secret.png", "secret");
  ASSERT_TRUE(f.assets.allow_dir(art));
  auto view = f.make(spec_for("settings"));
  ASSERT_EQ(view->attach(f.environment.get(), f.controller.get()), S_OK);

  auto page = f.request("quillmark://localhost/settings");
  ASSERT_TRUE(page->response);
  EXPECT_EQ(page->response->status, 200);
  EXPECT_EQ(page->response->reason, "OK");
  EXPECT_EQ(page->response->body, *f.pages.lookup("/settings.html"));
  EXPECT_NE(page->response->headers.find("Content-Type: text/html\r\n"), std::string::npos);
  EXPECT_NE(page->response->headers.find(std::string("Content-Security-Policy: ") + kPagePolicy),
            std::string::npos);

  auto ranged = f.request(asset_url(path_raw_text(art / "Card_A.png")), "bytes=2-5");
  ASSERT_TRUE(ranged->response);
  EXPECT_EQ(ranged->response->status, 206);
  EXPECT_EQ(ranged->response->reason, "Partial Content");
  EXPECT_EQ(ranged->response->body, "2345");
  EXPECT_NE(ranged->response->headers.find("Content-Range: bytes 2-5/10"), std::string::npos);
  EXPECT_NE(ranged->response->headers.find("Content-Type: image/png"), std::string::npos);
  EXPECT_NE(ranged->response->headers.find("Accept-Ranges: bytes"), std::string::npos);
  EXPECT_TRUE(ranged->deferral && ranged->deferral->completed);

  auto whole = f.request(asset_url(path_raw_text(art / "Card_A.png")));
  EXPECT_EQ(whole->response->status, 200);
  EXPECT_EQ(whole->response->body, "0123456789");

  EXPECT_EQ(f.request(asset_url(path_raw_text(tmp.path() / "secret.png")))->response->status, 403);
  EXPECT_EQ(f.request(asset_url(path_raw_text(art / "missing.png")))->response->status, 404);

  // Another scheme is not answered here.
  auto other = f.request("https://elsewhere.example/");
  EXPECT_FALSE(other->response);
}

TEST(WebView2View, RefusesNavigationsFramesAndNewWindows) {
  Fixture f;
  std::vector<std::string> asked;
  auto view = f.make(spec_for("install", [&](const std::string& url) {
    asked.push_back(url);
    return is_own_origin(url);
  }));
  ASSERT_EQ(view->attach(f.environment.get(), f.controller.get()), S_OK);

  auto navigate = [&](auto& handler, const std::string& uri) {
    auto args = make_fake<FakeNavigation>(uri);
    handler->Invoke(&f.webview, args.get());
    return args->cancelled;
  };
  EXPECT_TRUE(navigate(f.webview.on_navigation, "https://elsewhere.example/"));
  EXPECT_FALSE(navigate(f.webview.on_navigation, "quillmark://localhost/install.html#top"));
  EXPECT_EQ(asked, (std::vector<std::string>{"https://elsewhere.example/",
                                             "quillmark://localhost/install.html#top"}));
  EXPECT_TRUE(navigate(f.webview.on_frame_navigation, "quillmark://localhost/index.html"));

  auto window = make_fake<FakeNewWindow>();
  f.webview.on_new_window->Invoke(&f.webview, window.get());
  EXPECT_TRUE(window->handled);

  // A view without a navigation rule lets every navigation go ahead.
  Fixture g;
  auto free_view = g.make(spec_for("main"));
  ASSERT_EQ(free_view->attach(g.environment.get(), g.controller.get()), S_OK);
  EXPECT_FALSE(navigate(g.webview.on_navigation, "https://elsewhere.example/"));
}

TEST(WebView2View, ReportsDialogsFocusAndFailuresToItsWindow) {
  Fixture f;
  std::vector<std::string> dialogs;
  std::vector<std::function<void(bool)>> answers;
  std::vector<bool> focus;
  std::vector<std::string> failures;
  ViewCallbacks callbacks;
  callbacks.script_dialog = [&](const std::string& text, bool confirm,
                                std::function<void(bool)> answer) {
    dialogs.push_back((confirm ? "confirm: " : "alert: ") + text);
    answers.push_back(std::move(answer));
  };
  callbacks.focus_changed = [&](bool focused) { focus.push_back(focused); };
  callbacks.failed = [&](const std::string& sentence) { failures.push_back(sentence); };
  auto view = f.make(spec_for("settings"), callbacks);
  ASSERT_EQ(view->attach(f.environment.get(), f.controller.get()), S_OK);

  // The event returns at once, the page held by the event's deferral; the
  // window's answer, whenever it comes, is what the page gets.
  auto dialog = [&](COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const char* text) {
    auto args = make_fake<FakeDialog>(kind, text);
    f.webview.on_dialog->Invoke(&f.webview, args.get());
    return args;
  };
  auto alert = dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT, "Saved.");
  auto refused = dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, "Remove the plugin?");
  auto agreed = dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, "Remove the plugin?");
  auto prompt = dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT, "Name?");
  EXPECT_EQ(dialogs, (std::vector<std::string>{"alert: Saved.", "confirm: Remove the plugin?",
                                               "confirm: Remove the plugin?"}));
  for (auto* held : {&alert, &refused, &agreed}) {
    ASSERT_TRUE((*held)->deferral);
    EXPECT_FALSE((*held)->deferral->completed);
    EXPECT_FALSE((*held)->accepted);
  }
  ASSERT_EQ(answers.size(), 3u);
  answers[2](true);
  answers[1](false);
  answers[0](true);
  answers[0](false);  // a second answer changes nothing
  EXPECT_TRUE(alert->accepted);
  EXPECT_FALSE(refused->accepted);
  EXPECT_TRUE(agreed->accepted);
  for (auto* held : {&alert, &refused, &agreed}) EXPECT_TRUE((*held)->deferral->completed);
  EXPECT_FALSE(prompt->accepted);

  f.controller->on_got_focus->Invoke(f.controller.get(), nullptr);
  f.controller->on_lost_focus->Invoke(f.controller.get(), nullptr);
  EXPECT_EQ(focus, (std::vector<bool>{true, false}));

  // A helper process that the runtime starts again is no failure, nor is a
  // page process that ended once (the page is loaded again); a browser
  // process that ended is, where nothing makes a new one.
  auto failed = [&](COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto args = make_fake<FakeProcessFailed>(kind);
    f.webview.on_process_failed->Invoke(&f.webview, args.get());
  };
  failed(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  EXPECT_TRUE(failures.empty());
  failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_TRUE(failures.empty());
  failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], kBrowserProcessGaveUp);
}

// A page process that ends is mended by loading the page again, after the
// event has returned, a few times within a while; a page whose process keeps
// ending is then given up with the sentence. A page that does not answer
// for a while is left to the runtime, which does not end it.
TEST(WebView2View, MendsAnEndedPageProcessAFewTimesThenGivesUp) {
  Fixture f;
  std::vector<std::string> failures;
  ViewCallbacks callbacks;
  callbacks.failed = [&](const std::string& sentence) { failures.push_back(sentence); };
  auto view = f.make(spec_for("overlay-local"), callbacks);
  ASSERT_EQ(view->attach(f.environment.get(), f.controller.get()), S_OK);
  auto failed = [&](COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto args = make_fake<FakeProcessFailed>(kind);
    f.webview.on_process_failed->Invoke(&f.webview, args.get());
  };

  testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.webview.reloads, 0);
  EXPECT_FALSE(f.controller->closed);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(said, "[webview] the page in window overlay-local does not answer for now\n");

  failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(f.webview.reloads, 0);  // not inside the runtime's event
  run_posted();
  EXPECT_EQ(f.webview.reloads, 1);
  failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  run_posted();
  EXPECT_EQ(f.webview.reloads, 3);
  EXPECT_TRUE(failures.empty());
  // Later, the budget has come back.
  f.now += std::chrono::minutes(6);
  for (int i = 0; i < 3; ++i) failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  run_posted();
  EXPECT_EQ(f.webview.reloads, 6);
  EXPECT_TRUE(failures.empty());
  // A fourth time within the while: given up.
  f.now += std::chrono::minutes(1);
  failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  run_posted();
  EXPECT_EQ(f.webview.reloads, 6);
  EXPECT_EQ(failures, (std::vector<std::string>{kPageProcessGaveUp}));
}

// The browser process ended: the view tells the environment and waits; made
// again in a new environment, it has its controller anew, with the kept
// bounds and visibility, and loads its page again. Reports of the old web
// view change nothing any more.
TEST(WebView2View, IsMadeAgainInANewEnvironmentAfterTheBrowserProcessEnded) {
  Fixture f;
  int lost = 0;
  f.shared->browser_lost = [&] { ++lost; };
  std::vector<std::string> failures;
  ViewCallbacks callbacks;
  callbacks.failed = [&](const std::string& sentence) { failures.push_back(sentence); };
  ViewSpec spec = spec_for("settings");
  spec.background = Rgba{16, 24, 32, 255};
  auto view = f.make(spec, callbacks);
  const HWND parent = reinterpret_cast<HWND>(0x1234);
  view->create(ComPtr<ICoreWebView2Environment>(f.environment.get()), parent);
  // Made with the page's background in the controller's options.
  ASSERT_EQ(f.environment->asked.size(), 1u);
  EXPECT_EQ(f.environment->asked[0].parent, parent);
  ASSERT_TRUE(f.environment->asked[0].options && f.environment->asked[0].options->background);
  const COREWEBVIEW2_COLOR dark = *f.environment->asked[0].options->background;
  EXPECT_EQ((std::vector<int>{dark.A, dark.R, dark.G, dark.B}), (std::vector<int>{255, 16, 24, 32}));
  view->set_bounds({0, 0, 600, 760});
  view->set_visible(true);
  ASSERT_EQ(f.environment->asked[0].done->Invoke(S_OK, f.controller.get()), S_OK);
  EXPECT_EQ(f.webview.navigated.size(), 1u);

  auto old_webview = f.controller->webview;
  auto args = make_fake<FakeProcessFailed>(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  f.webview.on_process_failed->Invoke(&f.webview, args.get());
  f.webview.on_process_failed->Invoke(&f.webview, args.get());
  EXPECT_EQ(lost, 1);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(view->current_url(), "");

  auto next = make_fake<FakeEnvironment>();
  auto controller = make_fake<FakeController>();
  const auto core = view->core().lock();
  ASSERT_TRUE(core);
  core->remake(ComPtr<ICoreWebView2Environment>(next.get()));
  ASSERT_EQ(next->asked.size(), 1u);
  EXPECT_EQ(next->asked[0].parent, parent);
  ASSERT_EQ(next->asked[0].done->Invoke(S_OK, controller.get()), S_OK);
  ASSERT_TRUE(controller->bounds);
  EXPECT_EQ(controller->bounds->right, 600);
  EXPECT_EQ(controller->visible, TRUE);
  EXPECT_EQ(controller->webview->navigated,
            (std::vector<std::string>{"quillmark://localhost/settings.html"}));
  // The old web view's late reports are not this view's any more.
  auto late = make_fake<FakeProcessFailed>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  old_webview->on_process_failed->Invoke(old_webview.get(), late.get());
  run_posted();
  EXPECT_EQ(controller->webview->reloads, 0);
  EXPECT_EQ(old_webview->reloads, 0);
  EXPECT_TRUE(failures.empty());

  // No new browser process could be had: the view gives up.
  auto gone = make_fake<FakeProcessFailed>(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  controller->webview->on_process_failed->Invoke(controller->webview.get(), gone.get());
  core->remake(nullptr);
  EXPECT_EQ(failures, (std::vector<std::string>{kBrowserProcessGaveUp}));
}

// The runtime is told when the window is shown or hidden, except that a view
// that runs hidden is never told hidden (its page's timers keep their pace);
// each show of it is a hidden-then-shown to the runtime, which makes a view
// loaded in a hidden window draw.
TEST(WebView2View, TellsTheRuntimeWhenItsWindowIsShownOrHidden) {
  Fixture f;
  auto plain = f.make(spec_for("settings"));
  plain->set_visible(false);
  ASSERT_EQ(plain->attach(f.environment.get(), f.controller.get()), S_OK);
  plain->set_visible(true);
  plain->set_visible(true);
  plain->set_visible(false);
  EXPECT_EQ(f.controller->visibility, (std::vector<BOOL>{FALSE, TRUE, FALSE}));

  Fixture g;
  ViewSpec spec = spec_for("overlay-local");
  spec.runs_hidden = true;
  auto sheet = g.make(spec);
  sheet->set_visible(false);
  ASSERT_EQ(sheet->attach(g.environment.get(), g.controller.get()), S_OK);
  EXPECT_TRUE(g.controller->visibility.empty());
  sheet->set_visible(true);
  EXPECT_EQ(g.controller->visibility, (std::vector<BOOL>{FALSE, TRUE}));
  sheet->set_visible(false);
  sheet->set_visible(true);
  EXPECT_EQ(g.controller->visibility, (std::vector<BOOL>{FALSE, TRUE, FALSE, TRUE}));
  EXPECT_EQ(g.controller->visible, TRUE);
}

// A load of the own page that fails is said in the window; a navigation
// refused or replaced, or one to another origin, is not.
TEST(WebView2View, SaysWhenItsOwnPageDidNotLoad) {
  Fixture f;
  std::vector<std::string> failures;
  ViewCallbacks callbacks;
  callbacks.failed = [&](const std::string& sentence) { failures.push_back(sentence); };
  auto view = f.make(spec_for("install", [](const std::string& url) { return is_own_origin(url); }),
                     callbacks);
  ASSERT_EQ(view->attach(f.environment.get(), f.controller.get()), S_OK);
  auto start = [&](const std::string& uri, UINT64 id) {
    auto args = make_fake<FakeNavigation>(uri, id);
    f.webview.on_navigation->Invoke(&f.webview, args.get());
  };
  auto done = [&](UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
    auto args = make_fake<FakeNavigated>(id, success, status);
    f.webview.on_navigated->Invoke(&f.webview, args.get());
  };
  start("quillmark://localhost/install.html", 1);
  done(1, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
  start("https://elsewhere.example/", 2);  // refused by the rule
  done(2, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  start("quillmark://localhost/install.html#a", 3);
  done(3, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);  // replaced
  EXPECT_TRUE(failures.empty());
  start("quillmark://localhost/install.html", 4);
  done(4, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0],
            "This window's page could not be loaded (WebView2 error " +
                std::to_string(static_cast<int>(COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED)) +
                "), so Quillmark cannot show it. Start Quillmark again.");
}

TEST(WebView2View, AControllerThatFailsOrComesTooLate) {
  Fixture f;
  std::vector<std::string> failures;
  ViewCallbacks callbacks;
  callbacks.failed = [&](const std::string& sentence) { failures.push_back(sentence); };
  auto view = f.make(spec_for("settings"), callbacks);
  auto environment = ComPtr<ICoreWebView2Environment>(f.environment.get());
  view->controller_handler(environment)->Invoke(E_ACCESSDENIED, nullptr);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("This window's web view could not be made: ", 0), 0u) << failures[0];
  EXPECT_NE(failures[0].find("(0x80070005)."), std::string::npos) << failures[0];

  // The view went before its controller came: the controller is closed, not wired.
  Fixture g;
  auto gone = g.make(spec_for("settings"));
  auto handler = gone->controller_handler(ComPtr<ICoreWebView2Environment>(g.environment.get()));
  gone.reset();
  handler->Invoke(S_OK, g.controller.get());
  EXPECT_TRUE(g.controller->closed);
  EXPECT_TRUE(g.webview.scripts.empty());
}

}  // namespace
}  // namespace qm::shell::win32
