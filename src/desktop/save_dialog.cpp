/*
 * Shows a native save chooser and hands the learner's answer to a callback once, through a heap
 * Pending whose ownership passes from choose_save_path to the dialog's response handler. The
 * handler turns the response into a SaveChoice, releases the dialog and then calls the callback.
 */
#include "desktop/save_dialog.hpp"

#include <memory>
#include <utility>

namespace vk::desktop {
namespace {

struct Pending {
  std::function<void(bridge::SaveChoice)> chosen;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the Pending that choose_save_path released, so it is freed once the callback
  // returns.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  bridge::SaveChoice choice;
  if (response != GTK_RESPONSE_ACCEPT) {
    choice.cancelled = true;
  } else {
    g_autoptr(GFile) file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    // A file with no local path, such as a remote location, gives no path and ends as the failure
    // below.
    g_autofree char* path = file ? g_file_get_path(file) : nullptr;
    if (path) {
      choice.path = path;
    } else {
      choice.failure = "Could not save there: choose a folder on this computer.";
    }
  }
  // The dialog was ours from its creation; nothing refers to it after its answer.
  g_object_unref(dialog);
  pending->chosen(std::move(choice));
}

}  // namespace

void choose_save_path(GtkWindow* parent, const std::string& suggested_name,
                      std::function<void(bridge::SaveChoice)> chosen) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Save", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto pending = std::make_unique<Pending>(Pending{std::move(chosen)});
  // Ownership passes to the signal data here; on_response takes it back.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vk::desktop
