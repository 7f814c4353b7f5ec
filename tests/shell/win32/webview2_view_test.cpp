// The WebView2 glue of one view against stand-ins of the WebView2 objects:
// the command bridge both ways, the two schemes, the navigation rules and
// the requests kept until the controller is there.

#include "shell/win32/webview2_view.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/path_text.h"
#include "shell/asset_reader.h"
#include "shell/asset_scope.h"
#include "shell/bridge.h"
#include "shell/page_store.h"
#include "shell/page_url.h"
#include "shell/scheme_server.h"
#include "shell/win32/webview2_main_thread.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"
#include "webview2_fakes.h"

namespace qm::shell::win32 {
namespace {

using namespace fakes;

struct Fixture {
  PageStore pages{embedded_pages()};
  AssetScope assets;
  std::shared_ptr<ViewShared> shared = [this] {
    auto s = std::make_shared<ViewShared>();
    s->pages = &pages;
    s->assets = &assets;
    s->page_facts = R"({"advanced":true})";
    s->reads = std::make_shared<AssetReader>(assets);
    s->poster = std::make_shared<MainThreadPoster>();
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
    // An asset is read on the asset reader's worker and answered on this one.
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
      {"dev tools", FALSE}, {"status bar", FALSE}, {"zoom", FALSE}, {"script dialogs", FALSE}};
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
  bool answer = false;
  std::vector<bool> focus;
  std::vector<std::string> failures;
  ViewCallbacks callbacks;
  callbacks.script_dialog = [&](const std::string& text, bool confirm) {
    dialogs.push_back((confirm ? "confirm: " : "alert: ") + text);
    return answer;
  };
  callbacks.focus_changed = [&](bool focused) { focus.push_back(focused); };
  callbacks.failed = [&](const std::string& sentence) { failures.push_back(sentence); };
  auto view = f.make(spec_for("settings"), callbacks);
  ASSERT_EQ(view->attach(f.environment.get(), f.controller.get()), S_OK);

  auto dialog = [&](COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const char* text) {
    auto args = make_fake<FakeDialog>(kind, text);
    f.webview.on_dialog->Invoke(&f.webview, args.get());
    return args->accepted;
  };
  EXPECT_TRUE(dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT, "Saved."));
  EXPECT_FALSE(dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, "Remove the plugin?"));
  answer = true;
  EXPECT_TRUE(dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, "Remove the plugin?"));
  EXPECT_FALSE(dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT, "Name?"));
  EXPECT_EQ(dialogs, (std::vector<std::string>{"alert: Saved.", "confirm: Remove the plugin?",
                                               "confirm: Remove the plugin?"}));

  f.controller->on_got_focus->Invoke(f.controller.get(), nullptr);
  f.controller->on_lost_focus->Invoke(f.controller.get(), nullptr);
  EXPECT_EQ(focus, (std::vector<bool>{true, false}));

  // A helper process that the runtime starts again is no failure; the page's
  // process is, once.
  auto failed = [&](COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto args = make_fake<FakeProcessFailed>(kind);
    f.webview.on_process_failed->Invoke(&f.webview, args.get());
  };
  failed(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  EXPECT_TRUE(failures.empty());
  failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("cannot show its page"), std::string::npos) << failures[0];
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
