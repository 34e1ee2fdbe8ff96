/*
 * Shows a GTK file dialog for a page's request without blocking. run_file_chooser() sets up the
 * dialog and returns; on_response() later answers the request and destroys the dialog. In between,
 * each key press and release first passes the focus guard.
 */
#include "shell/file_chooser.h"

#include <gtk/gtk.h>

#include <vector>

namespace bml {

namespace {

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  // Any other response, closing the window included, cancels the request.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<const gchar*> files;
    for (GSList* n = names; n != nullptr; n = n->next)
      files.push_back(static_cast<gchar*>(n->data));
    // WebKit expects a null-terminated array. Its entries point into the list's strings, so the
    // list is freed only after the call.
    files.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, files.data());
    g_slist_free_full(names, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  // Gives back the reference taken when this handler was connected.
  g_object_unref(request);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

gboolean refocus_unrealized_focus(GtkWidget* dialog, GdkEvent*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  if (focus != nullptr && !gtk_widget_get_realized(focus)) {
    // With the focus cleared, the forward move starts at the dialog's beginning instead of
    // continuing from the unrealized widget.
    gtk_window_set_focus(GTK_WINDOW(dialog), nullptr);
    gtk_widget_child_focus(dialog, GTK_DIR_TAB_FORWARD);
  }
  return FALSE;
}

gboolean run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // For a view outside any window, gtk_widget_get_toplevel() returns the topmost widget, which
  // need not be a window.
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) && gtk_widget_get_visible(toplevel)
                          ? GTK_WINDOW(toplevel)
                          : nullptr;
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
  // The titles and buttons of WebKit's own dialog.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      multiple ? "Select Files" : "Select File", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  if (parent != nullptr) {
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  }
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_set_filter(chooser, filter);
  }
  if (const gchar* const* selected = webkit_file_chooser_request_get_selected_files(request)) {
    // Only the first earlier selection is restored.
    if (selected[0] != nullptr) gtk_file_chooser_select_filename(chooser, selected[0]);
  }
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(refocus_unrealized_focus), nullptr);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(refocus_unrealized_focus), nullptr);
  // The extra reference keeps the request alive until the user responds.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), g_object_ref(request));
  gtk_widget_show(dialog);
  // TRUE tells WebKit the request is handled, so its own dialog stays away.
  return TRUE;
}

}  // namespace bml
