#include "skills/git.hpp"

#include <algorithm>
#include <cstdint>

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

// Runs git as `run_git` does and answers its standard output byte for byte.
Result<std::string> run_git_bytes(const std::string& repo, const std::vector<std::string>& args,
                                  const std::vector<std::string>& options,
                                  const os::Environment& env = {}) {
  auto git = os::find_in_path("git");
  if (!git)
    return fail(std::string(CANNOT_RUN) + git.error());
  std::vector<std::string> argv{"-C", repo};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = os::run_process(*git, argv, env);
  if (!run)
    return fail(std::string(CANNOT_RUN) + run.error());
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

// A path in git's C-style quotes, the form in which a list of object folders can hold any
// name (a colon included).
std::string c_quoted(std::string_view path) {
  static constexpr char OCTAL[] = "01234567";
  std::string out = "\"";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      out += '\\';
      out += OCTAL[c >> 6];
      out += OCTAL[(c >> 3) & 7];
      out += OCTAL[c & 7];
    } else {
      out += ch;
    }
  }
  return out + '"';
}

// The mode and object of a file's entry in the index, as "git ls-files -s -z" lists it.
struct IndexEntry {
  std::string mode;
  std::string object;
};

std::optional<IndexEntry> first_index_entry(std::string_view listing) {
  const auto mode_end = listing.find(' ');
  if (mode_end == std::string_view::npos)
    return std::nullopt;
  const auto object_end = listing.find(' ', mode_end + 1);
  if (object_end == std::string_view::npos)
    return std::nullopt;
  return IndexEntry{std::string(listing.substr(0, mode_end)),
                    std::string(listing.substr(mode_end + 1, object_end - mode_end - 1))};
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

Result<std::string> git_diff(const std::string& repo, const std::string& relative_path) {
  // The diff follows a save the page asked for: nothing the repository names may run on
  // its account. git never compares the working tree itself (its filters would run): the
  // file is hashed into a private object folder, without any filter driver, entered into
  // a private index, and that index is compared with the base tree, so the diff reads
  // stored objects only. A missing object is never fetched, whatever transport the
  // configuration names.
  const std::vector<std::string> options{"-c", "core.fsmonitor=false", "--literal-pathspecs"};
  auto scratch = os::PrivateFolder::create();
  if (!scratch)
    return fail("git diff: " + scratch.error());
  // git takes the repository for none while its object folder is missing.
  if (auto made = os::create_directories(scratch->path() + "/objects"); !made)
    return fail("git diff: " + made.error().text);
  auto objects = run_git_bytes(
      repo, {"rev-parse", "--path-format=absolute", "--git-path", "objects"}, options);
  if (!objects)
    return fail(objects.error());
  // The private index named `index`, beside the private objects.
  const auto env_with = [&, alternates = c_quoted(without_line_break(std::move(*objects)))](
                            const std::string& index) {
    const std::string& dir = scratch->path();
    return os::Environment{
        {"GIT_OBJECT_DIRECTORY", dir + "/objects"},
        {"GIT_ALTERNATE_OBJECT_DIRECTORIES", alternates},
        {"GIT_INDEX_FILE", dir + "/" + index},
        {"GIT_ALLOW_PROTOCOL", ""},
        {"GIT_NO_LAZY_FETCH", "1"},
    };
  };
  const auto env = env_with("index");
  const auto git = [&](const std::vector<std::string>& args) {
    return run_git_bytes(repo, args, options, env);
  };

  // The repository's own index, read only.
  auto listed = run_git_bytes(repo, {"ls-files", "-s", "-z", "--", relative_path}, options);
  if (!listed)
    return fail(listed.error());
  const auto entry = first_index_entry(*listed);
  if (entry) {
    // The mode git would see in the working tree: the executable bit, unless the
    // repository ignores it.
    auto st = os::status(join_path(repo, relative_path));
    if (!st)
      return fail("git diff: " + st.error().text);
    std::string mode = (st->mode & 0100) != 0 ? "100755" : "100644";
    if (mode != entry->mode && (entry->mode == "100644" || entry->mode == "100755")) {
      auto file_mode = git({"config", "--type=bool", "core.fileMode"});
      if (file_mode && *file_mode == "false\n")
        mode = entry->mode;
    }
    // Line ends, keywords and encodings are converted as a commit would convert them, in
    // git itself; a filter driver would run a command, so a file that names one is hashed
    // as it is.
    auto filter = git({"check-attr", "-z", "filter", "--", relative_path});
    if (!filter)
      return fail(filter.error());
    const bool no_driver = filter->ends_with(std::string_view("\0unspecified\0", 13)) ||
                           filter->ends_with(std::string_view("\0unset\0", 7));
    std::vector<std::string> hash{"hash-object", "-w", "--", relative_path};
    if (!no_driver)
      hash.insert(hash.begin() + 2, "--no-filters");
    auto object = git(hash);
    if (!object)
      return fail(object.error());
    auto added = git({"update-index", "--add", "--cacheinfo",
                      mode + "," + without_line_break(std::move(*object)) + "," + relative_path});
    if (!added)
      return fail(added.error());
  }
  // A file the index does not hold (untracked, or taken out of it) leaves the private
  // index empty, and git's diff tells of it as of the working tree.
  const auto with_base = [&](const std::string& base) {
    return git({"diff", "--cached", "--no-color", "--no-ext-diff", "--no-textconv", base, "--",
                relative_path});
  };
  auto against_head = with_base("HEAD");
  if (against_head)
    return support::lossy_utf8(*against_head);
  if (!entry)
    return std::string();

  // No commit to compare with: the base is the index's entry, as a tree of its own.
  const auto base_env = env_with("base-index");
  auto base_added = run_git_bytes(repo,
                                  {"update-index", "--add", "--cacheinfo",
                                   entry->mode + "," + entry->object + "," + relative_path},
                                  options, base_env);
  if (!base_added)
    return fail(base_added.error());
  auto tree = run_git_bytes(repo, {"write-tree"}, options, base_env);
  if (!tree)
    return fail(tree.error());
  auto against_index = with_base(without_line_break(std::move(*tree)));
  if (!against_index)
    return fail(against_index.error());
  return support::lossy_utf8(*against_index);
}

}  // namespace vantle::skills
