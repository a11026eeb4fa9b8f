/*
 * Adds and removes repository folders in the roots file that lists the user's repositories. Adding
 * first shows a folder picker through the blocking pool, then validates and canonicalises the
 * choice. Both add and remove take the state's write lock and then the roots file lock before
 * reading and rewriting the list, so concurrent changes do not overwrite each other.
 */
#include "skills/root_commands.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "os/fs.hpp"
#include "skills/blocking.hpp"
#include "skills/paths.hpp"
#include "skills/resolve.hpp"
#include "support/window_label.hpp"

namespace vantle::skills {

std::optional<PickedLocation> pick_repo_folder_task(DialogPort& dialogs) {
  FolderPickerRequest request;
  request.title = "Elige la carpeta de un repo con skills";
  // The picker is made modal to the main window.
  request.parent_label = support::MAIN_WINDOW_LABEL;
  return dialogs.pick_folder(request);
}

Result<std::optional<PickedLocation>> pick_repo_folder(DialogPort& dialogs, BlockingPool& pool) {
  return run_blocking_task(pool, [&dialogs]() -> Result<std::optional<PickedLocation>> {
    return pick_repo_folder_task(dialogs);
  });
}

Result<Json> skills_add_root(DialogPort& dialogs, BlockingPool& pool, const StateSource& take_state) {
  // No lock is held while the picker is open; a cancelled picker leaves the roots file unread.
  auto picked = pick_repo_folder(dialogs, pool);
  if (!picked)
    return fail(picked.error());
  // A cancelled picker yields no location, answered as JSON null.
  if (!*picked)
    return Json(nullptr);
  auto state = take_state();
  if (!state)
    return fail(state.error());
  return add_picked_root(**state, **picked);
}

Result<Json> add_picked_root(SkillsState& state, const PickedLocation& location) {
  // Only an absolute local path names a folder; a URI or a relative text does not.
  if (!location.is_local || !is_absolute_path(location.text) ||
      location.text.find('\0') != std::string::npos) {
    return fail("Ruta de carpeta no válida");
  }
  auto canonical = os::real_path(location.text);
  if (!canonical)
    return fail("No se pudo abrir la carpeta: " + canonical.error().text);
  // A canonical path with no parent is the root folder "/", which is refused.
  if (!os::is_directory(*canonical) || !parent_path(*canonical)) {
    return fail("Elige la carpeta de un repo, no la raíz del disco");
  }

  std::lock_guard write(state.write_lock);
  auto locked = lock_roots_file(state.roots_file);
  if (!locked)
    return fail(locked.error());
  auto repos = read_roots_file(state.roots_file);
  // Entries compare by exact components, so adding a folder already listed leaves the file
  // untouched and still returns its root info.
  const bool listed = std::any_of(repos.begin(), repos.end(), [&](const std::string& entry) {
    return paths_equal(entry, *canonical);
  });
  if (!listed) {
    repos.push_back(*canonical);
    if (auto written = write_roots_file(state.roots_file, repos); !written) {
      return fail(written.error());
    }
  }
  SkillRoot root;
  root.path = *canonical;
  root.is_repo = true;
  root.builtin = false;
  return write_root_info(root_info(root));
}

Result<Json> skills_remove_root(SkillsState& state, std::string_view path) {
  std::lock_guard write(state.write_lock);
  auto locked = lock_roots_file(state.roots_file);
  if (!locked)
    return fail(locked.error());
  auto repos = read_roots_file(state.roots_file);
  const auto before = repos.size();
  // The given path is compared with the stored canonical entries as it stands, without
  // canonicalising; "/r/x/" still matches "/r/x" because trailing separators are not components.
  std::erase_if(repos, [&](const std::string& entry) { return paths_equal(entry, path); });
  if (repos.size() == before) {
    return fail("Esa carpeta no está en la lista (las globales no se pueden quitar)");
  }
  if (auto written = write_roots_file(state.roots_file, repos); !written) {
    return fail(written.error());
  }
  return Json(nullptr);
}

}  // namespace vantle::skills
