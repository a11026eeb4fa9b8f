/*
 * Adapts the shell's dialogs to the skills dialog port: requests are copied field by field into
 * the shell's own types, and answers are translated back.
 */
#include "app/shell_ports.hpp"

namespace vantle::app {

skills::DialogAnswer ShellDialogs::show_message(const skills::MessageDialogRequest& request) {
  shell::MessageDialog dialog;
  dialog.title = request.title;
  dialog.message = request.message;
  dialog.warning = request.warning;
  dialog.yes_label = request.yes_label;
  dialog.no_label = request.no_label;
  dialog.cancel_label = request.cancel_label;
  dialog.parent_label = request.parent_label;
  const shell::MessageAnswer answer = app_.show_message_dialog(dialog);
  skills::DialogAnswer out;
  out.label = answer.label;
  // Each shell answer kind maps to the skills kind of the same name, and the label is copied
  // whatever the kind.
  switch (answer.kind) {
    case shell::MessageAnswer::Kind::Label:
      out.kind = skills::DialogAnswer::Kind::Label;
      break;
    case shell::MessageAnswer::Kind::Yes:
      out.kind = skills::DialogAnswer::Kind::Yes;
      break;
    case shell::MessageAnswer::Kind::No:
      out.kind = skills::DialogAnswer::Kind::No;
      break;
    case shell::MessageAnswer::Kind::Ok:
      out.kind = skills::DialogAnswer::Kind::Ok;
      break;
    case shell::MessageAnswer::Kind::Cancel:
      out.kind = skills::DialogAnswer::Kind::Cancel;
      break;
  }
  return out;
}

std::optional<skills::PickedLocation> ShellDialogs::pick_folder(
    const skills::FolderPickerRequest& request) {
  auto picked = app_.pick_folder(shell::FolderPicker{request.title, request.parent_label});
  // No result from the shell's picker becomes an empty optional; otherwise the locality flag and
  // the text pass through unchanged.
  if (!picked)
    return std::nullopt;
  return skills::PickedLocation{picked->is_local, picked->text};
}

}  // namespace vantle::app
