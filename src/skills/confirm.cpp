/*
 * Builds the native consent dialog for saving or committing a file, reads the user's answer back
 * as one of three choices, and remembers lasting grants in the shared SkillsState. confirm_change
 * is the entry point. It looks up the request's GrantKey under grants_mutex, releases the mutex
 * while the dialog is open, and takes it again only to store an "until exit" grant. Two GrantKeys
 * are equal when they share an action and paths_equal holds for their paths.
 */
#include "skills/confirm.hpp"

#include <functional>
#include <mutex>
#include <string>

#include "skills/paths.hpp"
#include "skills/resolve.hpp"
#include "support/text.hpp"
#include "support/window_label.hpp"

namespace vantle::skills {
namespace {

constexpr std::string_view CLOSING = "Si no lo pediste tú, cancela.";

std::string compose_message(const SaveConfirm& r) {
  return "La página de Vantle quiere escribir en:\n\n" + display_path(r.real_path) + "\n\n" +
         std::string(CLOSING);
}

std::string compose_message(const CommitConfirm& r) {
  // The preview is cut by code points, not bytes. With a limit of 300, a 301-code-point message
  // shows its first 300 and "…", while one of exactly 300 shows whole with no mark.
  const auto preview = support::take_code_points(r.message, CONFIRM_PREVIEW_CHARS);
  const bool cut = support::code_point_count(r.message) > CONFIRM_PREVIEW_CHARS;
  std::string out = "La página de Vantle quiere hacer commit en el repo:\n";
  out += display_path(r.repo);
  out += "\n\n1 archivo: ";
  out += r.rel_path;
  out += "\n\nMensaje:\n";
  out += preview;
  if (cut)
    out += "…";
  out += "\n\n";
  out += CLOSING;
  return out;
}

}  // namespace

bool operator==(const GrantKey& a, const GrantKey& b) {
  return a.action == b.action && paths_equal(a.real_path, b.real_path);
}

std::size_t GrantKeyHash::operator()(const GrantKey& key) const {
  // Hashes the components that `paths_equal` compares, so equal keys hash alike.
  std::size_t h = std::hash<int>()(static_cast<int>(key.action));
  for (const auto& part : path_components(key.real_path)) {
    // Each component is mixed into the running value through shifts of h, so the same components
    // in another order hash differently.
    h ^= std::hash<std::string>()(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

GrantKey grant_key_for(const ConfirmRequest& request) {
  if (const auto* save = std::get_if<SaveConfirm>(&request)) {
    // The key copies the path into its own string, because the request only refers to the caller's
    // views and a stored grant outlives the call.
    return GrantKey{GrantAction::Save, std::string(save->real_path)};
  }
  // A request that is not a save is a commit, the variant's only other alternative.
  return GrantKey{GrantAction::Commit, std::string(std::get<CommitConfirm>(request).real_path)};
}

MessageDialogRequest confirm_dialog_request(const ConfirmRequest& request) {
  MessageDialogRequest dialog;
  if (const auto* save = std::get_if<SaveConfirm>(&request)) {
    dialog.title = "¿Guardar este archivo?";
    dialog.message = compose_message(*save);
  } else {
    dialog.title = "¿Hacer commit de este archivo?";
    dialog.message = compose_message(std::get<CommitConfirm>(request));
  }
  dialog.warning = true;
  dialog.yes_label = ALLOW_ONCE_LABEL;
  // The lasting grant sits in the No place, which is why a plain No answer maps to AllowUntilExit
  // below.
  dialog.no_label = ALLOW_UNTIL_EXIT_LABEL;
  dialog.cancel_label = CANCEL_LABEL;
  // The shell leaves the dialog without a parent when the window is missing.
  dialog.parent_label = support::MAIN_WINDOW_LABEL;
  return dialog;
}

ConfirmChoice confirm_choice(const DialogAnswer& answer) {
  switch (answer.kind) {
    case DialogAnswer::Kind::Label:
      if (answer.label == ALLOW_ONCE_LABEL)
        return ConfirmChoice::AllowOnce;
      if (answer.label == ALLOW_UNTIL_EXIT_LABEL)
        return ConfirmChoice::AllowUntilExit;
      // Any other label, CANCEL_LABEL included, refuses.
      return ConfirmChoice::Cancel;
    // The plain answers of the Yes and No places count as the buttons placed there.
    case DialogAnswer::Kind::Yes:
      return ConfirmChoice::AllowOnce;
    case DialogAnswer::Kind::No:
      return ConfirmChoice::AllowUntilExit;
    case DialogAnswer::Kind::Ok:
    case DialogAnswer::Kind::Cancel:
      break;
  }
  return ConfirmChoice::Cancel;
}

ConfirmChoice show_confirm_dialog(DialogPort& dialogs, const ConfirmRequest& request) {
  return confirm_choice(dialogs.show_message(confirm_dialog_request(request)));
}

Result<void> confirm_change(SkillsState& state, DialogPort& dialogs,
                            const ConfirmRequest& request) {
  auto key = grant_key_for(request);
  {
    std::lock_guard lock(state.grants_mutex);
    if (state.grants.contains(key))
      return {};
  }
  switch (show_confirm_dialog(dialogs, request)) {
    case ConfirmChoice::AllowOnce:
      // An AllowOnce answer stores nothing, so the next identical request opens the dialog again.
      return {};
    case ConfirmChoice::AllowUntilExit: {
      std::lock_guard lock(state.grants_mutex);
      state.grants.insert(std::move(key));
      return {};
    }
    case ConfirmChoice::Cancel:
      break;
  }
  return fail(std::string(CHANGE_REFUSED));
}

}  // namespace vantle::skills
