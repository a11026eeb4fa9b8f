#include "skills/git.hpp"

#include "os/metadata.hpp"
#include "os/process.hpp"
#include "support/text.hpp"

namespace vantle::skills {
namespace {

constexpr std::string_view OUTSIDE_REPO = "Ruta fuera del repo";
constexpr std::string_view CANNOT_RUN = "No se pudo ejecutar git (¿está instalado?): ";

// The folder part of `path`, spelled as a prefix of it; nothing for "/" or a bare name.
std::optional<std::string_view> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/")
    return std::nullopt;
  auto parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/')
    parent.remove_suffix(1);
  if (parent.empty())
    return path.substr(0, 1);
  return parent;
}

// Components of a path: "/" separates, and empty and "." components do not count.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    if (slash == std::string_view::npos)
      slash = path.size();
    const auto part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".")
      out.push_back(part);
    pos = slash + 1;
  }
  return out;
}

std::string operation_name(const std::vector<std::string>& args) {
  return args.empty() ? std::string() : args.front();
}

}  // namespace

std::optional<std::string> find_repo_root(std::string_view file) {
  auto folder = parent_of(file);
  while (folder) {
    std::string marker(*folder);
    if (marker.back() != '/')
      marker += '/';
    marker += ".git";
    if (os::metadata_readable(marker))
      return std::string(*folder);
    folder = parent_of(*folder);
  }
  return std::nullopt;
}

Result<std::string> repo_relative_path(std::string_view repo, std::string_view file) {
  const bool repo_rooted = repo.starts_with('/');
  const bool file_rooted = file.starts_with('/');
  const auto repo_parts = components(repo);
  const auto file_parts = components(file);
  if (repo_rooted != file_rooted || repo_parts.size() >= file_parts.size()) {
    return fail(std::string(OUTSIDE_REPO));
  }
  for (std::size_t i = 0; i < repo_parts.size(); ++i) {
    if (repo_parts[i] != file_parts[i])
      return fail(std::string(OUTSIDE_REPO));
  }
  std::string out;
  for (std::size_t i = repo_parts.size(); i < file_parts.size(); ++i) {
    if (!out.empty())
      out += '/';
    out += support::lossy_utf8(file_parts[i]);
  }
  return out;
}

Result<std::string> run_git(const std::string& repo, const std::vector<std::string>& args) {
  auto git = os::find_in_path("git");
  if (!git)
    return fail(std::string(CANNOT_RUN) + git.error());
  std::vector<std::string> argv{"-C", repo};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = os::run_process(*git, argv);
  if (!run)
    return fail(std::string(CANNOT_RUN) + run.error());
  if (run->exit_code == 0)
    return support::lossy_utf8(run->out);
  auto detail = support::trim(run->err);
  std::string shown =
      detail.empty() ? support::lossy_utf8(support::trim(run->out)) : support::lossy_utf8(detail);
  return fail("git " + operation_name(args) + ": " + shown);
}

Result<std::string> git_diff(const std::string& repo, const std::string& relative_path) {
  auto against_head =
      run_git(repo, {"diff", "--no-color", "--no-ext-diff", "HEAD", "--", relative_path});
  if (against_head)
    return against_head;
  return run_git(repo, {"diff", "--no-color", "--no-ext-diff", "--", relative_path});
}

}  // namespace vantle::skills
