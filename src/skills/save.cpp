#include "skills/save.hpp"

#include <cerrno>
#include <mutex>

#include "os/fs.hpp"
#include "skills/blocking.hpp"
#include "skills/confirm.hpp"
#include "skills/files.hpp"
#include "skills/write_outcome.hpp"
#include "skills/frontmatter.hpp"
#include "skills/git.hpp"
#include "skills/paths.hpp"
#include "skills/resolve.hpp"

namespace vantle::skills {
namespace {

Json text_or_null(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

SaveResult conflict(const std::string& real, std::string disk_text, std::string disk_hash) {
  SaveResult r;
  r.status = SaveStatus::Conflict;
  r.real_path = display_path(real);
  r.disk_content = std::move(disk_text);
  r.disk_hash = std::move(disk_hash);
  return r;
}

// `write_atomic` for the entry `name` of an open folder, with its messages.
Result<void> write_in(const os::Folder& folder, const std::string& name, std::string_view bytes) {
  return write_outcome(os::replace_file_at(folder, name, bytes));
}

}  // namespace

const char* save_status_text(SaveStatus status) {
  switch (status) {
    case SaveStatus::Saved:
      return "saved";
    case SaveStatus::Unchanged:
      return "unchanged";
    case SaveStatus::Conflict:
      return "conflict";
    case SaveStatus::Invalid:
      return "invalid";
  }
  return "saved";
}

Json write_save_result(const SaveResult& r) {
  Json out = Json::object();
  out["status"] = save_status_text(r.status);
  out["realPath"] = r.real_path;
  out["hash"] = text_or_null(r.hash);
  out["error"] = text_or_null(r.error);
  out["diskContent"] = text_or_null(r.disk_content);
  out["diskHash"] = text_or_null(r.disk_hash);
  out["repo"] = text_or_null(r.repo);
  out["relPath"] = text_or_null(r.rel_path);
  out["diff"] = text_or_null(r.diff);
  out["backup"] = text_or_null(r.backup);
  return out;
}

Result<SaveResult> save_file_task(SkillsState& state, DialogPort& dialogs, std::string_view path,
                                  std::string_view content, std::string_view expected_hash) {
  // Held through the dialog and git, and released on every way out.
  std::lock_guard write(state.write_lock);

  const auto roots = build_roots(state);
  auto resolved = resolve_skill_path(roots, path);
  if (!resolved)
    return fail(resolved.error());
  const std::string& real = resolved->real;

  if (!is_writable(*resolved)) {
    return fail("Solo se pueden guardar archivos Markdown (.md)");
  }
  if (content.size() > MAX_FILE_BYTES)
    return fail("El contenido pasa de 1 MB");

  auto disk = read_text_file(real);
  if (!disk)
    return fail(disk.error());
  auto disk_hash = content_hash(disk->text);
  if (disk_hash != expected_hash)
    return conflict(real, std::move(disk->text), std::move(disk_hash));

  if (is_skill_md(file_name(resolved->requested))) {
    if (auto problem = frontmatter_error(content)) {
      SaveResult r;
      r.status = SaveStatus::Invalid;
      r.real_path = display_path(real);
      r.error = std::move(problem);
      return r;
    }
  }

  if (content == disk->text) {
    SaveResult r;
    r.status = SaveStatus::Unchanged;
    r.real_path = display_path(real);
    r.hash = std::move(disk_hash);
    return r;
  }

  if (auto allowed = confirm_change(state, dialogs, SaveConfirm{real}); !allowed) {
    return fail(allowed.error());
  }

  // The file may have changed while the dialog was open.
  auto again = read_text_file(real);
  if (!again)
    return fail(again.error());
  auto again_hash = content_hash(again->text);
  if (again_hash != expected_hash) {
    return conflict(real, std::move(again->text), std::move(again_hash));
  }

  // So may the folders on the way to it: the path must still be authorised and still lead
  // to the file the user allowed. From here on the write goes through the folder opened
  // now, so a later swap of a folder along the path cannot move it.
  auto now = resolve_skill_path(build_roots(state), path);
  if (!now)
    return fail(now.error());
  if (!paths_equal(now->real, real)) {
    auto other = read_text_file(now->real);
    if (!other)
      return fail(other.error());
    auto other_hash = content_hash(other->text);
    return conflict(now->real, std::move(other->text), std::move(other_hash));
  }
  const auto folder_path = parent_path(real);
  const auto name = file_name(real);
  if (!folder_path || !name)
    return fail("No se pudo escribir: " + os::error_text(EISDIR));
  auto folder = os::open_folder_nofollow(*folder_path);
  if (!folder)
    return fail("No se pudo escribir: " + folder.error().text);
  // The file itself, as the folder now holds it, must still be a file and not a link.
  auto target = os::link_status_at(*folder, *name);
  if (!target)
    return fail("No se pudo escribir: " + target.error().text);
  if (target->type != os::FileType::Regular)
    return fail("No es un archivo: " + display_path(real));
  // The replace would refuse it too, but only after the .bak had taken the last copy's place.
  if (os::is_read_only(*target)) {
    const os::AtomicWriteError refused{os::AtomicWriteError::Stage::Replace,
                                       {EACCES, os::error_text(EACCES)}};
    return fail(write_outcome(std::unexpected(refused)).error());
  }

  const auto repo = find_repo_root(real);
  SaveResult r;
  r.status = SaveStatus::Saved;
  r.real_path = display_path(real);
  r.hash = content_hash(content);

  if (!repo) {
    // The copy is made from the text just read and checked, written as the file itself is,
    // with the file's permission bits.
    const std::string backup_name = *name + ".bak";
    os::ReplaceOptions as_copy;
    as_copy.mode = target->mode;
    as_copy.keep_read_only = false;
    if (auto copied = os::replace_file_at(*folder, backup_name, again->text, as_copy); !copied) {
      return fail("No se pudo guardar la copia .bak: " + copied.error().error.text);
    }
    if (auto written = write_in(*folder, *name, content); !written)
      return fail(written.error());
    r.backup = display_path(backup_path(real));
    return r;
  }

  if (auto written = write_in(*folder, *name, content); !written)
    return fail(written.error());
  auto rel = repo_relative_path(*repo, real);
  if (!rel)
    return fail(rel.error());
  // A failing diff does not fail the save.
  auto diff = git_diff(*repo, *rel);
  r.repo = display_path(*repo);
  r.rel_path = display_path(*rel);
  r.diff = diff ? std::move(*diff) : std::string();
  return r;
}

Result<Json> skills_save(SkillsState& state, DialogPort& dialogs, BlockingPool& pool,
                         std::string path, std::string content, std::string expected_hash) {
  auto result = run_blocking_task(
      pool, [&state, &dialogs, path = std::move(path), content = std::move(content),
             expected_hash = std::move(expected_hash)] {
        return save_file_task(state, dialogs, path, content, expected_hash);
      });
  if (!result)
    return fail(result.error());
  return write_save_result(*result);
}

}  // namespace vantle::skills
