#include "skills/git.hpp"

#include <algorithm>

#include "os/fs.hpp"
#include "os/process.hpp"
#include "skills/paths.hpp"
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

std::string operation_name(const std::vector<std::string>& args) {
  return args.empty() ? std::string() : args.front();
}

}  // namespace

std::optional<std::string> find_repo_root(std::string_view file) {
  return RepoRootFinder().find(file);
}

std::optional<std::string> RepoRootFinder::find(std::string_view file) {
  // Every folder tested on the way up shares the answer: the first one found below it.
  std::vector<std::string_view> tested;
  std::optional<std::string> found;
  auto folder = parent_of(file);
  while (folder) {
    if (auto known = known_.find(std::string(*folder)); known != known_.end()) {
      found = known->second;
      break;
    }
    tested.push_back(*folder);
    if (unmarked_.contains(std::string(*folder))) {
      folder = parent_of(*folder);
      continue;
    }
    std::string marker(*folder);
    if (marker.back() != '/')
      marker += '/';
    marker += ".git";
    if (os::status(marker)) {
      found = std::string(*folder);
      break;
    }
    folder = parent_of(*folder);
  }
  for (const auto& f : tested)
    known_.emplace(std::string(f), found);
  return found;
}

Result<std::string> repo_relative_path(std::string_view repo, std::string_view file) {
  // Compared as `paths_equal` compares: component by component, exactly.
  const auto repo_parts = path_components(repo);
  const auto file_parts = path_components(file);
  if (repo_parts.size() >= file_parts.size() ||
      !std::equal(repo_parts.begin(), repo_parts.end(), file_parts.begin())) {
    return fail(std::string(OUTSIDE_REPO));
  }
  std::string out;
  for (std::size_t i = repo_parts.size(); i < file_parts.size(); ++i) {
    if (!out.empty())
      out += '/';
    out += file_parts[i];
  }
  return out;
}

Result<std::string> run_git(const std::string& repo, const std::vector<std::string>& args,
                            const std::vector<std::string>& options) {
  auto git = os::find_in_path("git");
  if (!git)
    return fail(std::string(CANNOT_RUN) + git.error());
  std::vector<std::string> argv{"-C", repo};
  argv.insert(argv.end(), options.begin(), options.end());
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
  // The diff follows a save the page asked for: commands named by the repository's own
  // configuration (a file-system monitor, diff drivers) must not run on its account.
  std::vector<std::string> options{"-c", "core.fsmonitor=false"};
  options.insert(options.end(), LITERAL_PATHS.begin(), LITERAL_PATHS.end());
  auto against_head = run_git(
      repo, {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "HEAD", "--", relative_path},
      options);
  if (against_head)
    return against_head;
  return run_git(
      repo, {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--", relative_path}, options);
}

}  // namespace vantle::skills
