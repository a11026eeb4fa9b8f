#include "skills/git.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>

#include "os/fs.hpp"
#include "os/process.hpp"
#include "skills/paths.hpp"
#include "support/text.hpp"

namespace vantle::skills {
namespace {

constexpr std::string_view OUTSIDE_REPO = "Ruta fuera del repo";
constexpr std::string_view CANNOT_RUN = "No se pudo ejecutar git (¿está instalado?): ";
// The diff copies the index into memory; a larger one (far beyond the largest repositories
// known) gives no diff rather than take the memory.
constexpr std::uint64_t MAX_INDEX_BYTES = std::uint64_t{1} << 30;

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

// The variables that make git take another repository, work tree, index, object store or
// configuration than those it finds from its folder: the list `git rev-parse
// --local-env-vars` prints. The program may have been started from a git hook or from a
// shell inside another repository; its git runs never inherit them.
const std::vector<std::string> REPOSITORY_VARIABLES{
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY",
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",
    "GIT_INDEX_FILE",
    "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",
    "GIT_INTERNAL_SUPER_PREFIX",
    "GIT_SHALLOW_FILE",
    "GIT_COMMON_DIR",
};

// How one git run differs from a plain one.
struct RunSetup {
  os::Environment env;                   // set on top of the environment
  const os::MemoryFile* file = nullptr;  // handed to git
  // Runs that only read are bounded: a repository can hold a FIFO where git reads its
  // configuration or index, and git would wait on it for ever.
  bool bounded = false;
};
constexpr int READ_TIME_LIMIT_S = 20;

// Runs git as `run_git` does, as `setup` says, and answers its standard output byte for
// byte.
Result<std::string> run_git_bytes(const std::string& repo, const std::vector<std::string>& args,
                                  const std::vector<std::string>& options,
                                  const RunSetup& setup = {}) {
  auto git = os::find_in_path("git");
  if (!git)
    return fail(std::string(CANNOT_RUN) + git.error());
  std::vector<std::string> argv{"-C", repo};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), args.begin(), args.end());
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (setup.bounded)
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(READ_TIME_LIMIT_S);
  auto run = os::run_process(*git, argv, {setup.env, REPOSITORY_VARIABLES, setup.file, deadline});
  if (!run)
    return fail(std::string(CANNOT_RUN) + run.error());
  if (run->timed_out) {
    return fail("git " + operation_name(args) + ": no terminó en " +
                std::to_string(READ_TIME_LIMIT_S) + " s");
  }
  if (run->exit_code == 0)
    return std::move(run->out);
  auto detail = support::trim(run->err);
  std::string shown =
      detail.empty() ? support::lossy_utf8(support::trim(run->out)) : support::lossy_utf8(detail);
  return fail("git " + operation_name(args) + ": " + shown);
}

std::string without_line_break(std::string text) {
  if (text.ends_with('\n'))
    text.pop_back();
  return text;
}

// The value in "git check-attr -z" output for one path and one attribute:
// "<path>\0<attribute>\0<value>\0". The path holds no NUL, so the fields cannot shift.
std::optional<std::string> attribute_value(std::string_view listing) {
  const auto path_end = listing.find('\0');
  if (path_end == std::string_view::npos)
    return std::nullopt;
  const auto name_end = listing.find('\0', path_end + 1);
  if (name_end == std::string_view::npos)
    return std::nullopt;
  const auto value_end = listing.find('\0', name_end + 1);
  if (value_end == std::string_view::npos || value_end + 1 != listing.size())
    return std::nullopt;
  return std::string(listing.substr(name_end + 1, value_end - name_end - 1));
}

// Settings that take the place of the repository's own for one git run: passed as git's
// command-line settings are, but through the environment, where a name may hold any byte.
void add_settings(os::Environment& env,
                  const std::vector<std::pair<std::string, std::string>>& settings) {
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(settings.size()));
  for (std::size_t i = 0; i < settings.size(); ++i) {
    env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), settings[i].first);
    env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), settings[i].second);
  }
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
    if (os::status(join_path(*folder, ".git"))) {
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
  auto out = run_git_bytes(repo, args, options);
  if (!out)
    return fail(out.error());
  return support::lossy_utf8(*out);
}

std::optional<std::string> resolve_git_dir(std::string_view repo) {
  const std::string marker = join_path(repo, ".git");
  auto st = os::status(marker);
  if (!st)
    return std::nullopt;
  std::string target = marker;
  if (st->type == os::FileType::Regular) {
    // Read as git reads it: "gitdir: <path>", line breaks at the end left out.
    constexpr std::uint64_t MAX_GIT_FILE = 64 * 1024;
    auto read = os::read_file_bounded(marker, MAX_GIT_FILE);
    if (!read || read->outcome != os::BoundedRead::Outcome::Ok)
      return std::nullopt;
    std::string_view text = read->bytes;
    while (text.ends_with('\n') || text.ends_with('\r'))
      text.remove_suffix(1);
    constexpr std::string_view PREFIX = "gitdir: ";
    if (!text.starts_with(PREFIX) || text.size() == PREFIX.size())
      return std::nullopt;
    text.remove_prefix(PREFIX.size());
    target = text.front() == '/' ? std::string(text) : join_path(repo, text);
  } else if (st->type != os::FileType::Directory) {
    return std::nullopt;
  }
  auto real = os::real_path(target);
  if (!real || !os::is_directory(*real))
    return std::nullopt;
  return *real;
}

Result<PinnedRepository> pin_repository(const std::string& repo) {
  // Found from the folder, as the user's own git finds it when the user types a command
  // there: git judges the repository's owner (safe.directory included) before it answers,
  // and refuses it with its own message.
  const auto marked = resolve_git_dir(repo);
  if (!marked)
    return fail(std::string(NOT_IN_A_REPO));
  auto found = run_git_bytes(repo, {"rev-parse", "--path-format=absolute", "--git-dir"}, {},
                             {{}, nullptr, true});
  if (!found)
    return fail(found.error());
  auto git_dir = os::real_path(without_line_break(std::move(*found)));
  // git must have taken the repository that the folder's ".git" names, not one further up.
  if (!git_dir || *marked != *git_dir)
    return fail(std::string(NOT_IN_A_REPO));
  auto dir_status = os::status(*git_dir);
  auto tree_status = os::status(repo);
  if (!dir_status || !tree_status)
    return fail(std::string(NOT_IN_A_REPO));
  return PinnedRepository{std::move(*git_dir), dir_status->device, dir_status->inode,
                          tree_status->device, tree_status->inode};
}

bool still_pinned(const PinnedRepository& pinned, const std::string& repo) {
  // The same path is not enough: a folder renamed into its place has the path but is
  // another file.
  if (resolve_git_dir(repo) != pinned.git_dir)
    return false;
  auto dir_status = os::status(pinned.git_dir);
  auto tree_status = os::status(repo);
  return dir_status && tree_status && dir_status->device == pinned.git_dir_device &&
         dir_status->inode == pinned.git_dir_inode &&
         tree_status->device == pinned.work_tree_device &&
         tree_status->inode == pinned.work_tree_inode;
}

Result<std::string> git_diff(const std::string& repo, const std::string& relative_path) {
  // The diff follows a save the page asked for: nothing the repository holds may run or be
  // written on its account. git finds the repository from its folder, as the user's own
  // git does, so it judges the repository's owner before anything else; the diff itself
  // reads a copy of the index that lives in memory, where nothing git writes reaches the
  // repository (no index, no shared index, no lock). No hook, fsmonitor, filter driver,
  // external diff or textconv runs, and no missing object is fetched, whatever transport
  // the configuration names.
  std::vector<std::pair<std::string, std::string>> settings{
      {"core.fsmonitor", "false"},
      {"core.hooksPath", "/dev/null"},
  };
  const auto git = [&](const std::vector<std::string>& args, const os::MemoryFile* index) {
    os::Environment env{{"GIT_ALLOW_PROTOCOL", ""}, {"GIT_NO_LAZY_FETCH", "1"}};
    if (index)
      env.emplace_back("GIT_INDEX_FILE", std::string(os::MemoryFile::CHILD_PATH));
    add_settings(env, settings);
    return run_git_bytes(repo, args, LITERAL_PATHS, {env, index, true});
  };

  // The index is copied before any run: a repository can hold a FIFO or a device in its
  // place, which git would open and wait on.
  const auto git_dir = resolve_git_dir(repo);
  std::optional<os::MemoryFile> index;
  if (git_dir) {
    const std::string index_path = join_path(*git_dir, "index");
    if (auto st = os::status(index_path); st || st.error().code != ENOENT) {
      auto copied = os::MemoryFile::copy_of(index_path, MAX_INDEX_BYTES);
      if (!copied)
        return fail("git diff: " + copied.error().text);
      index.emplace(std::move(*copied));
    }
  }
  const os::MemoryFile* private_index = index ? &*index : nullptr;

  // The file's filter driver, by whatever name the attributes give it ("unset" and
  // "unspecified" included, which git prints as it prints those states), is switched off;
  // line ends, keywords and encodings are still converted as git's own diff converts them.
  // Reading the attributes writes nothing and runs nothing.
  auto filter = git({"check-attr", "-z", "filter", "--", relative_path}, private_index);
  if (!filter)
    return fail(filter.error());
  const auto driver = attribute_value(*filter);
  if (!driver)
    return fail("git check-attr: " + support::lossy_utf8(*filter));
  settings.insert(settings.end(), {{"filter." + *driver + ".clean", ""},
                                   {"filter." + *driver + ".process", ""},
                                   {"filter." + *driver + ".required", "false"}});
  if (!git_dir)
    return fail(std::string(NOT_IN_A_REPO));
  if (!index)
    return std::string();  // nothing staged and nothing checked out in this work tree

  auto against_head =
      git({"diff", "--no-color", "--no-ext-diff", "--no-textconv", "HEAD", "--", relative_path},
          private_index);
  if (against_head)
    return support::lossy_utf8(*against_head);
  auto against_index = git(
      {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--", relative_path}, private_index);
  if (!against_index)
    return fail(against_index.error());
  return support::lossy_utf8(*against_index);
}

}  // namespace vantle::skills
