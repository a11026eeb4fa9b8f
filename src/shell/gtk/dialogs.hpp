#pragma once

#include <optional>

#include "shell/app.hpp"

namespace vantle::shell::gtk {

class GtkApp;

// Both run the dialog on the main thread, modal to the parent window when it exists, while
// the calling worker waits. Called on the main thread itself they answer at once as if the
// dialog had been closed: the main thread never blocks on a dialog.
MessageAnswer run_message_dialog(GtkApp& app, const MessageDialog& dialog);
std::optional<PickedFolder> run_folder_picker(GtkApp& app, const FolderPicker& picker);

}  // namespace vantle::shell::gtk
