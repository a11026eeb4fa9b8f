#include "skills/git.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>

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
// configuration than those it finds from its folder (the list `git rev-parse
// --local-env-vars` prints), that change how it reads a path, and that make it store new
// objects elsewhere. The program may have been started from a git hook or from a shell
// inside another repository, or with the user's own pathspec mode, which the literal paths
// the program passes reject; its git runs never inherit them.
const std::vector<std::string> UNSET_VARIABLES{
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
    "GIT_GLOB_PATHSPECS",
    "GIT_NOGLOB_PATHSPECS",
    "GIT_ICASE_PATHSPECS",
    "GIT_LITERAL_PATHSPECS",
    "GIT_QUARANTINE_PATH",
};

std::mutex limits_mutex;
GitLimits limits_now;

// How one git run differs from a plain one.
struct RunSetup {
  os::Environment env;                   // set on top of the environment
  const os::MemoryFile* file = nullptr;  // handed to git
};

// Runs git as `run_git` does, as `setup` says, and answers how it ended; a run that passed
// its bound is a failure with its message.
Result<os::ProcessOutput> run_git_process(const std::string& repo,
                                          const std::vector<std::string>& args,
                                          const std::vector<std::string>& options,
                                          const GitBound& bound, const RunSetup& setup = {}) {
  auto git = os::find_in_path("git");
  if (!git)
    return fail(std::string(CANNOT_RUN) + git.error());
  std::vector<std::string> argv{"-C", repo};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), args.begin(), args.end());
  const auto output_limit = git_limits().output_bytes;
  auto run = os::run_process(
      *git, argv,
      {setup.env, UNSET_VARIABLES, setup.file, bound.deadline, bound.data_limit, output_limit});
  if (!run)
    return fail(std::string(CANNOT_RUN) + run.error());
  if (run->timed_out) {
    return fail("git " + operation_name(args) + ": no terminó en " +
                std::to_string(bound.limit.count()) + " s");
  }
  if (run->output_exceeded) {
    return fail("git " + operation_name(args) + ": su salida pasa de " +
                std::to_string(output_limit >> 20) + " MiB");
  }
  return std::move(*run);
}

// The message of a run that ended with another status than 0.
std::string failure_message(const std::vector<std::string>& args, const os::ProcessOutput& run) {
  auto detail = support::trim(run.err);
  std::string shown =
      detail.empty() ? support::lossy_utf8(support::trim(run.out)) : support::lossy_utf8(detail);
  return "git " + operation_name(args) + ": " + shown;
}

// `run_git_process` that answers standard output byte for byte, and fails unless git ended
// with status 0.
Result<std::string> run_git_bytes(const std::string& repo, const std::vector<std::string>& args,
                                  const std::vector<std::string>& options, const GitBound& bound,
                                  const RunSetup& setup = {}) {
  auto run = run_git_process(repo, args, options, bound, setup);
  if (!run)
    return fail(run.error());
  if (run->exit_code != 0)
    return fail(failure_message(args, *run));
  return std::move(run->out);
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

// `path` as one entry of GIT_ALTERNATE_OBJECT_DIRECTORIES: quoted as git unquotes a C
// string, so that a colon or a quote in it is part of the name.
std::string quoted_entry(std::string_view path) {
  std::string out = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                            static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7))};
      out.append(octal, sizeof octal);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A folder in which no file can be made, not even by root, and which holds no object
// (entries named by descriptor numbers only): new objects written there fail.
constexpr std::string_view NO_NEW_OBJECTS = "/proc/self/fd";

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

GitLimits git_limits() {
  std::lock_guard lock(limits_mutex);
  return limits_now;
}

void set_git_limits(const GitLimits& limits) {
  std::lock_guard lock(limits_mutex);
  limits_now = limits;
}

GitBound reading_bound() {
  const auto limits = git_limits();
  return {std::chrono::steady_clock::now() + limits.reading, limits.reading, limits.data_bytes};
}

GitBound commit_bound() {
  const auto limits = git_limits();
  return {std::chrono::steady_clock::now() + limits.commit, limits.commit, 0};
}

Result<std::string> run_git(const std::string& repo, const std::vector<std::string>& args,
                            const std::vector<std::string>& options, const GitBound& bound) {
  auto out = run_git_bytes(repo, args, options, bound);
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

std::optional<std::string> resolve_common_dir(std::string_view git_dir) {
  // Read as git reads it, and only when it is a regular file: a FIFO there would hold us.
  const std::string named = join_path(git_dir, "commondir");
  constexpr std::uint64_t MAX_COMMONDIR_FILE = 64 * 1024;
  auto read = os::read_file_bounded(named, MAX_COMMONDIR_FILE);
  if (!read) {
    if (read.error().code != ENOENT)
      return std::nullopt;
    return std::string(git_dir);
  }
  if (read->outcome != os::BoundedRead::Outcome::Ok)
    return std::nullopt;
  std::string_view text = read->bytes;
  while (text.ends_with('\n') || text.ends_with('\r'))
    text.remove_suffix(1);
  if (text.empty())
    return std::nullopt;
  const std::string target = text.front() == '/' ? std::string(text) : join_path(git_dir, text);
  auto real = os::real_path(target);
  if (!real || !os::is_directory(*real))
    return std::nullopt;
  return *real;
}

Result<PinnedRepository> pin_repository(const std::string& repo, const GitBound& bound) {
  // Found from the folder, as the user's own git finds it when the user types a command
  // there: git judges the repository's owner (safe.directory included) before it answers,
  // and refuses it with its own message.
  const auto marked = resolve_git_dir(repo);
  if (!marked)
    return fail(std::string(NOT_IN_A_REPO));
  const auto common = resolve_common_dir(*marked);
  if (!common)
    return fail(std::string(NOT_IN_A_REPO));
  auto found = run_git_bytes(
      repo,
      {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir", "--show-toplevel"},
      {}, bound);
  if (!found)
    return fail(found.error());
  // One line each: the git folder, the common folder, the work tree.
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = found->find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(found->substr(start, end - start));
  }
  if (lines.size() != 3)
    return fail(std::string(NOT_IN_A_REPO));
  // git must have taken the repository that the folder's ".git" names, not one further up,
  // with the common folder its "commondir" names, and the folder itself as its work tree.
  auto git_dir = os::real_path(lines[0]);
  auto common_dir = os::real_path(lines[1]);
  auto top = os::real_path(lines[2]);
  auto tree = os::real_path(repo);
  if (!git_dir || *marked != *git_dir || !common_dir || *common != *common_dir || !top || !tree ||
      *top != *tree) {
    return fail(std::string(NOT_IN_A_REPO));
  }
  auto dir_status = os::status(*git_dir);
  auto common_status = os::status(*common_dir);
  auto tree_status = os::status(repo);
  if (!dir_status || !common_status || !tree_status)
    return fail(std::string(NOT_IN_A_REPO));
  return PinnedRepository{std::move(*git_dir),     dir_status->device,    dir_status->inode,
                          std::move(*common_dir),  common_status->device, common_status->inode,
                          tree_status->device,     tree_status->inode};
}

bool still_pinned(const PinnedRepository& pinned, const std::string& repo) {
  // The same path is not enough: a folder renamed into its place has the path but is
  // another file.
  if (resolve_git_dir(repo) != pinned.git_dir ||
      resolve_common_dir(pinned.git_dir) != pinned.common_dir) {
    return false;
  }
  auto dir_status = os::status(pinned.git_dir);
  auto common_status = os::status(pinned.common_dir);
  auto tree_status = os::status(repo);
  return dir_status && common_status && tree_status &&
         dir_status->device == pinned.git_dir_device &&
         dir_status->inode == pinned.git_dir_inode &&
         common_status->device == pinned.common_dir_device &&
         common_status->inode == pinned.common_dir_inode &&
         tree_status->device == pinned.work_tree_device &&
         tree_status->inode == pinned.work_tree_inode;
}

Result<std::string> git_diff(const std::string& repo, const std::string& relative_path) {
  // The diff follows a save the page asked for: nothing the repository holds may run or be
  // written on its account. git judges the repository from its folder first, as the user's
  // own git does, and the diff then runs in the repository a commit would take; it reads a
  // copy of the index that lives in memory, where nothing git writes reaches the repository
  // (no index, no shared index, no lock). No hook, fsmonitor, filter driver, external diff
  // or textconv runs, and no missing object is fetched, whatever transport the
  // configuration names. Nor does git store an object: reading a sparse index, a command
  // not made for one expands it and rebuilds its trees, which git would store (and a full
  // index would be made sparse the same way, which is switched off). The repository's
  // objects are read as another store's, and new ones go where no file can be made.
  const GitBound bound = reading_bound();
  auto pinned = pin_repository(repo, bound);
  if (!pinned)
    return fail(pinned.error());
  std::vector<std::string> options{"--git-dir=" + pinned->git_dir, "--work-tree=" + repo};
  options.insert(options.end(), LITERAL_PATHS.begin(), LITERAL_PATHS.end());
  std::vector<std::pair<std::string, std::string>> settings{
      {"core.fsmonitor", "false"},
      {"core.hooksPath", "/dev/null"},
      {"index.sparse", "false"},
  };
  const std::string objects = quoted_entry(join_path(pinned->common_dir, "objects"));
  const auto git = [&](const std::vector<std::string>& args, const os::MemoryFile* index) {
    os::Environment env{{"GIT_ALLOW_PROTOCOL", ""},
                        {"GIT_NO_LAZY_FETCH", "1"},
                        {"GIT_OBJECT_DIRECTORY", std::string(NO_NEW_OBJECTS)},
                        {"GIT_ALTERNATE_OBJECT_DIRECTORIES", objects}};
    if (index)
      env.emplace_back("GIT_INDEX_FILE", std::string(os::MemoryFile::CHILD_PATH));
    add_settings(env, settings);
    return run_git_process(repo, args, options, bound, {env, index});
  };
  const auto text_of = [&](const std::vector<std::string>& args,
                           Result<os::ProcessOutput> run) -> Result<std::string> {
    if (!run)
      return fail(run.error());
    if (run->exit_code != 0)
      return fail(failure_message(args, *run));
    return support::lossy_utf8(run->out);
  };

  // The index is copied before any run that reads it: a repository can hold a FIFO or a
  // device in its place, which git would open and wait on.
  std::optional<os::MemoryFile> index;
  const std::string index_path = join_path(pinned->git_dir, "index");
  if (auto st = os::status(index_path); st || st.error().code != ENOENT) {
    auto copied = os::MemoryFile::copy_of(index_path, MAX_INDEX_BYTES);
    if (!copied)
      return fail("git diff: " + copied.error().text);
    index.emplace(std::move(*copied));
  }
  if (!index)
    return std::string();  // nothing staged and nothing checked out in this work tree
  const os::MemoryFile* private_index = &*index;

  // The file's filter driver, by whatever name the attributes give it ("unset" and
  // "unspecified" included, which git prints as it prints those states), is switched off;
  // line ends, keywords and encodings are still converted as git's own diff converts them.
  // Reading the attributes writes nothing and runs nothing.
  const std::vector<std::string> check{"check-attr", "-z", "filter", "--", relative_path};
  auto filter = text_of(check, git(check, private_index));
  if (!filter)
    return fail(filter.error());
  const auto driver = attribute_value(*filter);
  if (!driver)
    return fail("git check-attr: " + *filter);
  settings.insert(settings.end(), {{"filter." + *driver + ".clean", ""},
                                   {"filter." + *driver + ".process", ""},
                                   {"filter." + *driver + ".required", "false"}});

  const std::vector<std::string> against_head{
      "diff", "--no-color", "--no-ext-diff", "--no-textconv", "HEAD", "--", relative_path};
  auto head_run = git(against_head, private_index);
  if (!head_run)
    return fail(head_run.error());  // its bound passed: no other run
  if (head_run->exit_code == 0)
    return support::lossy_utf8(head_run->out);
  // The index is the base only when there is no commit yet: HEAD names none. A diff that
  // failed for any other reason (a damaged object, memory) fails.
  const std::vector<std::string> verify{"rev-parse", "-q", "--verify", "HEAD"};
  auto head = git(verify, private_index);
  if (!head)
    return fail(head.error());
  if (head->exit_code != 1 || !head->out.empty())
    return fail(failure_message(against_head, *head_run));
  const std::vector<std::string> against_index{"diff",          "--no-color",
                                               "--no-ext-diff", "--no-textconv",
                                               "--",            relative_path};
  return text_of(against_index, git(against_index, private_index));
}

}  // namespace vantle::skills
