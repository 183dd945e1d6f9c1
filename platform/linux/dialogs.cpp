// Dialogs on GTK 3. The buttons carry German labels of their own, so that the dialogs
// speak the launcher's language whatever the system locale.
#include <gtk/gtk.h>

#include <string>

#include "platform/dialogs.h"
#include "platform/owned.h"
#include "platform/posix/os_text.h"
#include "platform/text.h"

namespace platform {

namespace {

// A dialog widget until it is destroyed, and a string GLib handed over.
using Dialog = Owned<GtkWidget*, gtk_widget_destroy>;
using GString8 = Owned<gchar*, g_free>;

GtkWindow* ownerWindow(WindowHandle owner) { return owner ? GTK_WINDOW(owner) : nullptr; }

}  // namespace

bool askYesNo(WindowHandle owner, const std::u16string& caption, const std::u16string& text) {
    std::string message = wideToUtf8(text);
    Dialog dialog(gtk_message_dialog_new(ownerWindow(owner),
                                         static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL |
                                                                     GTK_DIALOG_DESTROY_WITH_PARENT),
                                         GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message.c_str()));
    if (!dialog) return false;
    GtkDialog* d = GTK_DIALOG(dialog.get());
    gtk_window_set_title(GTK_WINDOW(d), wideToUtf8(caption).c_str());
    gtk_dialog_add_buttons(d, "_Ja", GTK_RESPONSE_YES, "_Nein", GTK_RESPONSE_NO, nullptr);
    // No is the default: Enter answers No, and so does the first focus.
    gtk_dialog_set_default_response(d, GTK_RESPONSE_NO);
    if (GtkWidget* no = gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_NO)) gtk_widget_grab_focus(no);
    return gtk_dialog_run(d) == GTK_RESPONSE_YES;
}

bool pickFolder(WindowHandle owner, const std::u16string& title, const std::u16string& startIn,
                std::u16string& chosen) {
    Dialog dialog(gtk_file_chooser_dialog_new(wideToUtf8(title).c_str(), ownerWindow(owner),
                                              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Abbrechen",
                                              GTK_RESPONSE_CANCEL, "_Auswählen", GTK_RESPONSE_ACCEPT,
                                              nullptr));
    if (!dialog) return false;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_window_set_modal(GTK_WINDOW(dialog.get()), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);  // a file-system path, never a URI
    // Where the game goes now, so that a folder beside it is a click away.
    const std::string start = startIn.empty() ? std::string() : posix::wideToOs(startIn);
    if (start.empty() || !gtk_file_chooser_set_current_folder(chooser, start.c_str()))
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return false;
    const GString8 path(gtk_file_chooser_get_filename(chooser));
    if (!path || !*path.get()) return false;
    chosen = posix::osToWide(path.get());
    return true;
}

void openFolder(WindowHandle owner, const std::u16string& folder) {
    if (folder.empty()) return;
    const GString8 uri(g_filename_to_uri(posix::wideToOs(folder).c_str(), nullptr, nullptr));
    if (!uri) return;  // not an absolute path
    Owned<GdkAppLaunchContext*, g_object_unref> context;
    if (owner) context.reset(gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(owner))));
    // The default handler of the folder type; no shell ever sees the path.
    g_app_info_launch_default_for_uri(uri.get(), context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr, nullptr);
}

}  // namespace platform
