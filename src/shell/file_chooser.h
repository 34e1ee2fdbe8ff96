// The file chooser a page's file input opens (the CV upload), shown by the app instead of
// WebKit's default one: the same GTK dialog, with a guard on its keyboard focus. GTK's file
// chooser can leave its focus on the location entry while that entry is not realized (the
// location bar saved as shown from an earlier dialog, then the dialog switches to its path bar
// or recent files before the entry is drawn); every key the dialog then gets, the Escape or
// Enter that closes it included, went to that entry and GTK printed
// "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed". The guard
// moves the focus to a drawn widget before such a key is passed on. A view driven by WebDriver
// never gets here: its automation answers file choosers itself. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace bml {

// The handler of a view's "run-file-chooser" signal: shows the dialog and answers `request`
// with the chosen files once it is accepted (dropped unanswered, WebKit takes it as cancelled).
gboolean run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer);

// The dialog's key-press and key-release handler: a focus left on a widget that is not realized
// moves to the first one that can take it; the key then goes on as usual (false).
gboolean refocus_unrealized_focus(GtkWidget* dialog, GdkEvent* event, gpointer);

}  // namespace bml
