/*
 * Handles the GTK and WebKit signals of one shell window, each handler getting its WindowRecord as
 * user data and reaching the shell's state through record->impl. Close and focus become
 * WindowEvents for the shell's listener, which may veto a close. Primary-button presses, releases
 * and motion are turned into physical-pixel PointerEvents for the record's pointer_hook, whose
 * reply picks the cursor and can keep the event from the page. Navigation requests pass through
 * the record's navigation callback, and set_pointer_hook installs a hook and turns on the pointer
 * events that feed these handlers.
 */
#include "shell/linux/gtk_shell_impl.h"

#include <cmath>

namespace qm::shell {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The listener may set event.close_prevented; returning TRUE then stops GTK from destroying the
  // window.
  auto* record = static_cast<WindowRecord*>(data);
  GtkShell::Impl* impl = record->impl;
  WindowEvent event{WindowEventKind::close_requested};
  if (impl->listener) impl->listener(record->label, event);
  if (event.close_prevented) return TRUE;
  // The close goes ahead: forget the window once GTK has destroyed it.
  const std::string label = record->label;
  // The label is copied into a heap pair so the idle callback never reads the record; the pair is
  // deleted by the destroy notify once the callback has returned G_SOURCE_REMOVE.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        auto* pair = static_cast<std::pair<GtkShell::Impl*, std::string>*>(p);
        pair->first->windows.erase(pair->second);
        return G_SOURCE_REMOVE;
      },
      new std::pair<GtkShell::Impl*, std::string>(impl, label),
      +[](gpointer p) { delete static_cast<std::pair<GtkShell::Impl*, std::string>*>(p); });
  // FALSE lets GTK's default handler go on and destroy the window.
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  WindowEvent event{WindowEventKind::focused};
  if (record->impl->listener) record->impl->listener(record->label, event);
  // FALSE leaves GTK's own focus handling to run as well.
  return FALSE;
}

// A GDK pointer position in physical pixels.
int32_t physical(double logical, int scale) {
  // Rounds to the nearest pixel, halves away from zero: x = 10.4 at scale 2 gives 20.8, reported
  // as 21.
  return static_cast<int32_t>(std::lround(logical * scale));
}

PointerReply to_hook(WindowRecord& record, PointerEvent::Kind kind, double x, double y,
                     double root_x, double root_y) {
  // With no hook this is a value-initialized reply, so hook_event then only resets a cursor the
  // hook had set.
  if (!record.pointer_hook) return {};
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(record.view));
  PointerEvent event;
  event.kind = kind;
  event.x = physical(x, scale);
  event.y = physical(y, scale);
  event.screen_x = physical(root_x, scale);
  event.screen_y = physical(root_y, scale);
  // Copied: the hook may replace itself.
  PointerHook hook = record.pointer_hook;
  return hook(event);
}

// Shows the hook's cursor, or gives the cursor back to the page.
void show_hook_cursor(WindowRecord& record, const std::string& cursor) {
  // The widget has no GdkWindow until it is realized; until then the cursor is left alone.
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(record.view));
  if (!window) return;
  if (cursor.empty()) {
    // The cursor is reset only if the hook had set one, so the page's own cursor is not overridden
    // on every event.
    if (!record.hook_cursor_shown) return;
    gdk_window_set_cursor(window, nullptr);
    record.hook_cursor_shown = false;
    return;
  }
  // An unknown cursor name gives no cursor, and the current one stays.
  GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(window), cursor.c_str());
  if (!c) return;
  gdk_window_set_cursor(window, c);
  // The window keeps its own reference to the cursor, so this one is released.
  g_object_unref(c);
  record.hook_cursor_shown = true;
}

// Hands an event to the window's hook and shows the cursor it asks for.
PointerReply hook_event(WindowRecord& record, PointerEvent::Kind kind, double x, double y,
                        double root_x, double root_y) {
  const PointerReply reply = to_hook(record, kind, x, y, root_x, root_y);
  show_hook_cursor(record, reply.cursor);
  return reply;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // The press is recorded for every button and every press type, including double and triple
  // clicks, before the filter below.
  record->press_button = event->button;
  record->press_x = static_cast<gint>(event->x_root);
  record->press_y = static_cast<gint>(event->y_root);
  record->press_time = event->time;
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
  // A reply with taken set returns TRUE and stops the press from reaching the web view.
  return hook_event(*record, PointerEvent::Kind::press, event->x, event->y, event->x_root,
                    event->y_root)
                 .taken;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // Without a hook this returns before hook_event, so plain motion never touches the cursor.
  if (!record->pointer_hook) return FALSE;
  return hook_event(*record, PointerEvent::Kind::motion, event->x, event->y, event->x_root,
                    event->y_root)
                 .taken;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // Only a release of the recorded button clears it, so releasing a second button keeps the first
  // one recorded.
  if (event->button == record->press_button) record->press_button = 0;
  // Other buttons' releases go straight to the page without reaching the hook.
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  (void)hook_event(*record, PointerEvent::Kind::release, event->x, event->y, event->x_root,
                   event->y_root);
  // The page sees every release, so that it never thinks a button is held.
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // Returning TRUE tells WebKit the decision is handled, here by ignoring it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages never open windows of their own.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decision types, such as responses, take WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* target = webkit_navigation_action_get_request(action);
  const char* uri = target ? webkit_uri_request_get_uri(target) : nullptr;
  // The callback sees "" when there is no request or URI; without a callback every navigation
  // takes WebKit's default.
  if (record->navigation && !record->navigation(uri ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

Status GtkShell::set_pointer_hook(const std::string& label, PointerHook hook) {
  // The hook is moved into the job and then copied into the record, because the job's call
  // operator is const.
  return m_impl->request(label, [hook = std::move(hook)](WindowRecord& r) {
    r.pointer_hook = hook;
    // GTK_WIDGET of a null view is null, so a window without a view only stores the hook; the mask
    // lets the press, release and motion handlers receive events.
    if (GtkWidget* view = GTK_WIDGET(r.view)) {
      gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                      GDK_BUTTON_RELEASE_MASK);
    }
  });
}

}  // namespace qm::shell
