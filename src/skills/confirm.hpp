#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "skills/ports.hpp"
#include "skills/state.hpp"
#include "support/result.hpp"

// The user's consent, given on this computer in a native dialog, before the page may
// change a file, and the grants that remember it until the application closes.
namespace vantle::skills {

inline constexpr std::size_t CONFIRM_PREVIEW_CHARS = 300;
inline constexpr std::string_view CHANGE_REFUSED =
    "Cancelado: no se permitió el cambio en este equipo";

inline constexpr std::string_view ALLOW_ONCE_LABEL = "Permitir";
inline constexpr std::string_view ALLOW_UNTIL_EXIT_LABEL = "Permitir hasta cerrar la app";
inline constexpr std::string_view CANCEL_LABEL = "Cancelar";

// Equal by action and by `paths_equal` of the paths; the hash agrees with it.
bool operator==(const GrantKey& a, const GrantKey& b);
struct GrantKeyHash {
  std::size_t operator()(const GrantKey& key) const;
};

// What a dialog shows and what its grant is keyed by. Refers to the caller's values for
// one call; owns nothing.
struct SaveConfirm {
  std::string_view real_path;
};
struct CommitConfirm {
  std::string_view real_path;
  std::string_view repo;
  std::string_view rel_path;
  std::string_view message;  // as the commit will use it
};
using ConfirmRequest = std::variant<SaveConfirm, CommitConfirm>;

enum class ConfirmChoice { AllowOnce = 0, AllowUntilExit = 1, Cancel = 2 };

GrantKey grant_key_for(const ConfirmRequest& request);

// The dialog for a request: title, message, warning kind, the three buttons in the places
// of Yes, No and Cancel, modal to the window "main" when it exists.
MessageDialogRequest confirm_dialog_request(const ConfirmRequest& request);

ConfirmChoice confirm_choice(const DialogAnswer& answer);

// Blocks until the user answers; never called on the main thread.
ConfirmChoice show_confirm_dialog(DialogPort& dialogs, const ConfirmRequest& request);

// Succeeds at once for an existing grant, else asks. The caller holds `write_lock` for the
// whole call and not the grants mutex, which is never held while the dialog is open.
Result<void> confirm_change(SkillsState& state, DialogPort& dialogs, const ConfirmRequest& request);

}  // namespace vantle::skills
