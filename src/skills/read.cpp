/*
 * Serves a page's request to read one file: the path is authorised against the roots built from
 * the state, the resolved real path is read, and the text and metadata are gathered into a
 * ReadResult that skills_read turns into JSON.
 */
#include "skills/read.hpp"

#include "skills/files.hpp"
#include "skills/git.hpp"
#include "skills/paths.hpp"
#include "skills/resolve.hpp"

namespace vantle::skills {

Json write_read_result(const ReadResult& r) {
  Json out = Json::object();
  out["path"] = r.path;
  out["realPath"] = r.real_path;
  out["content"] = r.content;
  out["hash"] = r.hash;
  out["size"] = r.size;
  out["modified"] = r.modified;
  out["kind"] = r.kind;
  out["scope"] = r.scope;
  out["root"] = r.root;
  out["isLink"] = r.is_link;
  // Absent optionals become JSON null rather than missing keys.
  out["linkTarget"] = r.link_target ? Json(*r.link_target) : Json(nullptr);
  out["repo"] = r.repo ? Json(*r.repo) : Json(nullptr);
  out["writable"] = r.writable;
  out["original"] = r.original;
  out["linkedFrom"] = r.linked_from;
  return out;
}

Result<ReadResult> read_skill_file(const SkillsState& state, std::string_view path) {
  const auto roots = build_roots(state);
  auto resolved = resolve_skill_path(roots, path);
  if (!resolved)
    return fail(resolved.error());
  auto text = read_text_file(resolved->real);
  if (!text)
    return fail(text.error());

  const SkillRoot& root = roots[resolved->root_index];
  ReadResult r;
  r.path = display_path(resolved->requested);
  r.real_path = display_path(resolved->real);
  // The hash must be taken before the text is moved into content, which leaves text->text
  // unspecified.
  r.hash = content_hash(text->text);
  r.content = std::move(text->text);
  r.size = text->size;
  r.modified = text->modified_ms;
  // The kind comes from the requested path, and the link flag from it and its folders up to the
  // authorising one, while content and repo come from the real path.
  r.kind = file_kind_name(file_kind(resolved->requested));
  r.scope = root.is_repo ? "repo" : "global";
  r.root = display_path(root.path);
  r.is_link = is_link_path(*resolved);
  if (r.is_link)
    r.link_target = r.real_path;
  if (auto repo = find_repo_root(resolved->real))
    r.repo = display_path(*repo);
  r.writable = is_writable(*resolved);
  for (const auto& link : resolved->linked_from)
    r.linked_from.push_back(display_path(link));
  r.original = !r.linked_from.empty();
  return r;
}

Result<Json> skills_read(const SkillsState& state, std::string_view path) {
  auto result = read_skill_file(state, path);
  if (!result)
    return fail(result.error());
  return write_read_result(*result);
}

}  // namespace vantle::skills
