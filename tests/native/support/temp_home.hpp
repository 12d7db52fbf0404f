// A throw-away HOME with its own XDG folders and no session bus, so that a test never touches
// the real user's files or keyring. Restores the environment when it ends.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace tolva::testing {

class TempHome {
 public:
  TempHome() {
    // mkdtemp writes the chosen name over the X's in place, so it needs a mutable string, and
    // root_ can be taken only afterwards.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/tolva-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    home_ = root_ + "/home";
    runtime_ = root_ + "/run";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    set("HOME", home_);
    set("XDG_CONFIG_HOME", home_ + "/.config");
    set("XDG_CACHE_HOME", home_ + "/.cache");
    set("XDG_RUNTIME_DIR", runtime_);
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root_ + "/no-bus");
    unset("DISPLAY");
  }
  ~TempHome() {
    // Covers the names changed through set and unset; one without a saved value did not exist
    // before and is removed again.
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // With an error code a failed removal does not throw, which in a destructor would end the
    // process.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would restore the environment and delete the folder a second time.
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }
  const std::string& runtime() const { return runtime_; }
  std::string data() const { return home_ + "/.vusk_office"; }
  std::string downloads() const { return home_ + "/Downloads/Ombrel"; }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    // Only the first value is kept: a test that sets HOME again must not overwrite the one saved
    // by the constructor.
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }

  std::string root_, home_, runtime_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Gives an empty string for a file that cannot be opened, the same as for an empty file.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline unsigned mode_of(const std::string& path) {
  // Zeroed, so a path that lstat cannot read gives 0. For a symbolic link the mode is the link's
  // own, not its target's.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // Drops the file type bits: 0100600, a regular file, becomes 0600.
  return st.st_mode & 07777;
}

}  // namespace tolva::testing
