#include "shell/linux/gtk_shell_impl.h"

#include "shell/linux/gtk_support.h"

namespace qm::shell {

void GtkShell::file_dialog(const FileDialogOptions& options, FileDialogDone done) {
  Impl* impl = m_impl.get();
  Status posted = impl->post([impl, options, done] {
    WindowRecord* parent = impl->find(options.parent_window);
    const GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.c_str(), parent ? parent->window : nullptr, action, nullptr, nullptr);
    auto* chooser_if = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(chooser_if, options.multiple && !options.save);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser_if, TRUE);
    if (options.default_path) {
      GFile* file = g_file_new_for_path(options.default_path->c_str());
      if (g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
        gtk_file_chooser_set_current_folder(chooser_if, options.default_path->c_str());
      } else {
        (void)gtk_file_chooser_set_file(chooser_if, file, nullptr);
      }
      g_object_unref(file);
    }
    for (const FileFilter& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& ext : f.extensions) {
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      }
      gtk_file_chooser_add_filter(chooser_if, filter);
    }
    auto* callback = new FileDialogDone(done);
    g_object_set_data_full(G_OBJECT(chooser), "qm-done", callback,
                           +[](gpointer p) { delete static_cast<FileDialogDone*>(p); });
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer) {
                       auto* cb = static_cast<FileDialogDone*>(
                           g_object_get_data(G_OBJECT(dialog), "qm-done"));
                       std::vector<std::string> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         for (GSList* it = files; it; it = it->next) {
                           paths.emplace_back(static_cast<char*>(it->data));
                           g_free(it->data);
                         }
                         g_slist_free(files);
                       }
                       if (cb && *cb) (*cb)(std::move(paths));
                       g_object_unref(dialog);
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  if (!posted && done) done({});
}

void GtkShell::message_dialog(const MessageDialogOptions& options, MessageDialogDone done) {
  Impl* impl = m_impl.get();
  Status posted = impl->post([impl, options, done] {
    WindowRecord* parent = impl->find(options.parent_window);
    const GtkMessageType type = options.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                : options.kind == MessageKind::error ? GTK_MESSAGE_ERROR
                                : options.buttons == MessageButtons::ok ? GTK_MESSAGE_INFO
                                                                        : GTK_MESSAGE_QUESTION;
    const GtkButtonsType buttons = options.buttons == MessageButtons::yes_no ? GTK_BUTTONS_YES_NO
                                   : options.buttons == MessageButtons::ok_cancel
                                       ? GTK_BUTTONS_OK_CANCEL
                                       : GTK_BUTTONS_OK;
    GtkWidget* dialog = gtk_message_dialog_new(parent ? parent->window : nullptr,
                                               GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s",
                                               options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    auto* callback = new MessageDialogDone(done);
    g_object_set_data_full(G_OBJECT(dialog), "qm-done", callback,
                           +[](gpointer p) { delete static_cast<MessageDialogDone*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                       auto* cb = static_cast<MessageDialogDone*>(
                           g_object_get_data(G_OBJECT(d), "qm-done"));
                       const bool accepted =
                           response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                       if (cb && *cb) (*cb)(accepted);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     nullptr);
    gtk_widget_show(dialog);
  });
  if (!posted && done) done(false);
}

Status GtkShell::open_url(const std::string& url) {
  return m_impl->call_status([url]() -> Status {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      const std::string text = gerror_text(error);
      return make_error("The URL " + url + " could not be opened: " + text);
    }
    return ok();
  });
}

}  // namespace qm::shell
