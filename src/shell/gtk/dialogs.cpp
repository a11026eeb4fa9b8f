/*
 * Shows GTK message dialogs and folder pickers for a caller on a worker thread and blocks it until
 * the user answers. The request goes into a heap record that also holds a promise; the record is
 * posted to the main thread, which opens the dialog and hands the record to the dialog's response
 * handler through the signal's user data. The handler destroys the dialog and fulfils the promise,
 * which wakes the waiting worker. A call made on the main thread itself gets the closed answer at
 * once, since waiting there would stall the loop that runs the dialog.
 */
#include "shell/gtk/dialogs.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/main_thread.hpp"

namespace vantle::shell::gtk {
namespace {

// Owned through a raw pointer by the dialog's "response" connection from the moment it is
// connected until the handler takes it back.
struct MessageRun {
  MessageDialog request;
  std::promise<MessageAnswer> answer;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) noexcept {
  std::unique_ptr<MessageRun> run(static_cast<MessageRun*>(data));
  // Any other response, such as the window being closed, leaves the answer at its default.
  MessageAnswer answer;  // Cancel: closed without a button
  switch (response) {
    case GTK_RESPONSE_YES:
      // The answer carries the label the button showed: with yes_label "Save", pressing it gives
      // {Label, "Save"}.
      answer = {MessageAnswer::Kind::Label, run->request.yes_label};
      break;
    case GTK_RESPONSE_NO:
      answer = {MessageAnswer::Kind::Label, run->request.no_label};
      break;
    case GTK_RESPONSE_CANCEL:
      answer = {MessageAnswer::Kind::Label, run->request.cancel_label};
      break;
    default:
      break;
  }
  // The dialog is gone before the waiting worker is woken with the answer.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  run->answer.set_value(std::move(answer));
}

void open_message_dialog(GtkApp& app, std::unique_ptr<MessageRun> run) {
  // An empty parent label gives a dialog with no parent, which is then not modal either.
  GtkWindow* parent =
      run->request.parent_label.empty() ? nullptr : app.native_window(run->request.parent_label);
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags{},
                             run->request.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                             GTK_BUTTONS_NONE, "%s", run->request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), run->request.title.c_str());
  if (run->request.warning) {
    // GTK 3 no longer draws the kind's icon by itself; the warning icon is asked for.
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG);
    gtk_widget_show(icon);
    // Setting the image is deprecated in GTK 3, so the warning is silenced around this call alone.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // The three custom buttons sit in the places of Yes, No and Cancel, in that order.
  gtk_dialog_add_button(GTK_DIALOG(dialog), run->request.yes_label.c_str(), GTK_RESPONSE_YES);
  gtk_dialog_add_button(GTK_DIALOG(dialog), run->request.no_label.c_str(), GTK_RESPONSE_NO);
  gtk_dialog_add_button(GTK_DIALOG(dialog), run->request.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  }
  // The record's ownership passes to the response handler here.
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), run.release());
  gtk_window_present(GTK_WINDOW(dialog));
}

struct PickerRun {
  FolderPicker request;
  std::promise<std::optional<PickedFolder>> answer;
};

void on_picker_response(GtkDialog* dialog, gint response, gpointer data) noexcept {
  std::unique_ptr<PickerRun> run(static_cast<PickerRun*>(data));
  std::optional<PickedFolder> picked;
  // Only Accept picks a folder; Cancel or closing the window gives nothing.
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    OwnedChars path(gtk_file_chooser_get_filename(chooser));
    // A local path is preferred; a folder without one is returned by its URI, with the flag false.
    if (path) {
      picked = PickedFolder{true, path.get()};
    } else {
      OwnedChars uri(gtk_file_chooser_get_uri(chooser));
      if (uri)
        picked = PickedFolder{false, uri.get()};
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  run->answer.set_value(std::move(picked));
}

void open_folder_picker(GtkApp& app, std::unique_ptr<PickerRun> run) {
  GtkWindow* parent =
      run->request.parent_label.empty() ? nullptr : app.native_window(run->request.parent_label);
  // GTK's own dialog with GTK's own (translated) button labels. Accept is the default, so
  // a folder typed in the location field and Enter choose it.
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      run->request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Open"),
      GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  // Left alone, GTK opens its list of recent files, where no folder can be chosen: the
  // picker opens on the home folder instead.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
  // Unlike the message dialog, the parent is already given to the constructor, so only modality is
  // set here.
  if (parent)
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  g_signal_connect(chooser, "response", G_CALLBACK(on_picker_response), run.release());
  gtk_window_present(GTK_WINDOW(chooser));
}

}  // namespace

// The future is taken before the record is released into the posted task, since the worker must
// not touch the record afterwards.
template <class Run, class Answer>
Answer wait_on_main(GtkApp& app, std::unique_ptr<Run> run,
                    void (*open)(GtkApp&, std::unique_ptr<Run>), Answer closed) {
  auto future = run->answer.get_future();
  post_to_main([&app, open, raw = run.release()] { open(app, std::unique_ptr<Run>(raw)); });
  try {
    return future.get();
  } catch (...) {
    // A record freed without a value breaks its promise, and get throws instead of blocking
    // forever.
    return closed;  // the loop went away before the dialog could run
  }
}

MessageAnswer run_message_dialog(GtkApp& app, const MessageDialog& dialog) {
  // Waiting here would block the loop the dialog needs, so the closed answer is returned at once.
  if (on_main_thread())
    return {};
  auto run = std::make_unique<MessageRun>();
  run->request = dialog;
  return wait_on_main(app, std::move(run), open_message_dialog, MessageAnswer{});
}

std::optional<PickedFolder> run_folder_picker(GtkApp& app, const FolderPicker& picker) {
  if (on_main_thread())
    return std::nullopt;
  auto run = std::make_unique<PickerRun>();
  run->request = picker;
  return wait_on_main(app, std::move(run), open_folder_picker, std::optional<PickedFolder>{});
}

}  // namespace vantle::shell::gtk
