/*
 * Finds the user's folders from HOME and the XDG variables and creates folders on request. Each
 * lookup starts in env, and xdg_or_home adds the fallback under HOME; download_dir also reads
 * user-dirs.dirs from the config folder. private_temp_dir picks a place under the runtime or cache
 * folder, then has own_private_dir create and check it. The helpers that make folders hand back a
 * plain errno, 0 for success, which the public functions turn into a Failure.
 */
#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/os_error.hpp"

namespace tolva::platform {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so callers may take front() of the result without a check.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The XDG variables count only when they hold an absolute path.
std::optional<std::string> xdg_or_home(const char* var, const char* under_home) {
  if (auto v = env(var); v && v->front() == '/') return v;
  if (auto home = home_dir()) return *home + "/" + under_home;
  return std::nullopt;
}

// One value of user-dirs.dirs: `XDG_<KEY>_DIR="$HOME/sub"` or `XDG_<KEY>_DIR="/abs"`, with
// backslash escapes; other forms are ignored, as the desktop's own reader does.
std::optional<std::string> user_dirs_value(const std::string& line, const std::string& key,
                                           const std::string& home) {
  std::size_t i = line.find_first_not_of(" \t");
  // This matches a prefix only; the "=" required next, after optional blanks, rules out longer
  // names such as XDG_DOWNLOAD_DIRS.
  if (i == std::string::npos || line.compare(i, key.size(), key) != 0) return std::nullopt;
  i = line.find_first_not_of(" \t", i + key.size());
  if (i == std::string::npos || line[i] != '=') return std::nullopt;
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line[i] != '"') return std::nullopt;
  ++i;
  std::string out;
  // With home "/home/u", "$HOME/Downloads" becomes "/home/u/Downloads", while "$HOME/" gives just
  // "/home/u".
  if (line.compare(i, 5, "$HOME") == 0) {
    i += 5;
    if (i < line.size() && line[i] == '/') ++i;
    out = home;
    if (i < line.size() && line[i] != '"') out += '/';
  } else if (i >= line.size() || line[i] != '/') {
    return std::nullopt;
  }
  for (; i < line.size() && line[i] != '"'; ++i) {
    // An escaped character is taken literally, so \" does not end the value.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    out += line[i];
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::optional<std::string> home_dir() { return env("HOME"); }

std::optional<std::string> config_dir() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

std::optional<std::string> cache_dir() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }

std::optional<std::string> download_dir() {
  const auto home = home_dir();
  if (auto config = config_dir(); config && home) {
    std::ifstream in(*config + "/user-dirs.dirs");
    std::optional<std::string> found;
    for (std::string line; std::getline(in, line);) {
      // A later valid line overrides an earlier one.
      if (auto v = user_dirs_value(line, "XDG_DOWNLOAD_DIR", *home)) found = v;
    }
    if (found) return found;
  }
  if (home) return *home + "/Downloads";
  return std::nullopt;
}

namespace {

// The errno of creating `path` and its missing parents, 0 when it exists as a folder.
int make_dirs_errno(const std::string& path, mode_t mode) {
  if (path.empty()) return 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    // Parents come first; the recursion ends at the nearest existing folder, or when no parent is
    // left in the path.
    if (int err = make_dirs_errno(path.substr(0, slash), mode)) return err;
  }
  // EEXIST is no failure: another process may have made the folder since the stat above.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Creates `dir` 0700 when missing and accepts it only when it is our own private folder.
int own_private_dir(const std::string& dir) {
  if (int err = make_dirs_errno(dir, 0700)) return err;
  struct stat st {};
  // lstat, because make_dirs_errno follows links and would accept a link to a folder.
  if (::lstat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_uid != ::geteuid()) return EACCES;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return errno;
  return 0;
}

// Unlike own_private_dir this changes nothing: a folder open to group or others, say 0755, is
// passed over and private_temp_dir turns to the cache.
bool usable_runtime_dir(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

Expected<> make_dirs(const std::string& path, unsigned mode) {
  if (int err = make_dirs_errno(path, static_cast<mode_t>(mode))) return os_failure(err);
  return {};
}

Expected<std::string> private_temp_dir() {
  std::string path;
  if (auto runtime = env("XDG_RUNTIME_DIR");
      runtime && runtime->front() == '/' && usable_runtime_dir(*runtime)) {
    path = *runtime + "/tolva";
  } else if (auto cache = cache_dir()) {
    path = *cache + "/tolva/tmp";
  } else {
    return os_failure(ENOENT);
  }
  if (int err = own_private_dir(path)) return os_failure(err);
  return path;
}

}  // namespace tolva::platform
