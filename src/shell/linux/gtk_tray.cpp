#include "shell/linux/gtk_shell_impl.h"

namespace qm::shell {

namespace {

GdkPixbuf* tray_pixbuf(const std::string& png) {
  if (!png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
      if (pixbuf) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    if (pixbuf) return pixbuf;
  }
  // The program's mark: a gold square.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(pixbuf, 0xD4A23AFF);
  return pixbuf;
}

}  // namespace

Status GtkShell::create_tray(TrayOptions options) {
  Impl* impl = m_impl.get();
  return impl->call_status([impl, options = std::move(options)]() mutable -> Status {
    if (impl->tray) return make_error("The tray icon already exists.");
    impl->tray_options = std::move(options);
    GdkPixbuf* pixbuf = tray_pixbuf(impl->tray_options.icon_png);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    impl->tray = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(impl->tray, impl->tray_options.tooltip.c_str());
    gtk_status_icon_set_visible(impl->tray, TRUE);
    g_signal_connect(impl->tray, "button-release-event",
                     G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                       auto* i = static_cast<GtkShell::Impl*>(data);
                       if (event->button == 1 && i->tray_options.on_left_click) {
                         i->tray_options.on_left_click();
                       }
                       return FALSE;
                     }),
                     impl);
    g_signal_connect(impl->tray, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                       auto* i = static_cast<GtkShell::Impl*>(data);
                       if (i->tray_menu) gtk_menu_popup_at_pointer(GTK_MENU(i->tray_menu), nullptr);
                     }),
                     impl);
    G_GNUC_END_IGNORE_DEPRECATIONS
    Status menu = impl->self->set_tray_menu(impl->tray_options.menu);
    return menu;
  });
}

Status GtkShell::set_tray_menu(std::vector<TrayMenuItem> menu) {
  Impl* impl = m_impl.get();
  return impl->call_status([impl, menu = std::move(menu)]() -> Status {
    if (!impl->tray) return make_error("There is no tray icon.");
    impl->tray_options.menu = menu;
    if (impl->tray_menu) gtk_widget_destroy(impl->tray_menu);
    impl->tray_menu = gtk_menu_new();
    for (const TrayMenuItem& item : menu) {
      GtkWidget* widget = nullptr;
      if (item.kind == TrayMenuItem::Kind::separator) {
        widget = gtk_separator_menu_item_new();
      } else if (item.kind == TrayMenuItem::Kind::check) {
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      } else {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
      }
      gtk_widget_set_sensitive(widget, item.enabled);
      if (item.kind != TrayMenuItem::Kind::separator) {
        g_object_set_data_full(G_OBJECT(widget), "qm-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer data) {
                           auto* i = static_cast<GtkShell::Impl*>(data);
                           const char* id = static_cast<const char*>(
                               g_object_get_data(G_OBJECT(w), "qm-id"));
                           if (id && i->tray_options.on_menu) i->tray_options.on_menu(id);
                         }),
                         impl);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(impl->tray_menu), widget);
    }
    gtk_widget_show_all(impl->tray_menu);
    return ok();
  });
}

Status GtkShell::set_tray_tooltip(const std::string& tooltip) {
  Impl* impl = m_impl.get();
  return impl->call_status([impl, tooltip]() -> Status {
    if (!impl->tray) return make_error("There is no tray icon.");
    impl->tray_options.tooltip = tooltip;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(impl->tray, tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    return ok();
  });
}

Result<GtkShell::ScreenArea> GtkShell::tray_icon_area() const {
  Impl* impl = m_impl.get();
  return impl->call<ScreenArea>([impl]() -> Result<ScreenArea> {
    if (!impl->tray) return make_error("There is no tray icon.");
    GdkRectangle area{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool embedded = gtk_status_icon_is_embedded(impl->tray) &&
                          gtk_status_icon_get_geometry(impl->tray, nullptr, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!embedded) return make_error("No tray has taken in the icon.");
    return ScreenArea{area.x, area.y, area.width, area.height};
  });
}

}  // namespace qm::shell
