// One running instance per user: an exclusive lock file plus a Unix domain socket in the user's
// runtime folder. A second launch hands its working folder, its arguments and its activation token
// to the first one over the socket and ends; the token lets the first instance take the focus
// where the desktop only grants it to the window a launch was meant for.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
  std::string activation_token{};  // empty: none
};

// The token comes from another process: only a bounded run of printable ASCII is passed on to
// the toolkit; anything else counts as no token.
inline constexpr std::size_t kMaxActivationToken = 512;
bool acceptable_activation_token(std::string_view token);

// This launch's own activation token (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID), or empty
// when neither holds an acceptable one.
std::string launch_activation_token();

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class SingleInstance {
 public:
  struct Acquired;

  // Takes the instance lock in `folder` (created 0700 when missing). The first instance gets a
  // listening socket; a later one gets none. A failure of the folder or the lock gives its text.
  static Acquired acquire(const std::string& folder);

  // The folder for the lock and the socket: $XDG_RUNTIME_DIR/<identifier>, or a private folder
  // under the user's cache folder when there is no runtime folder.
  static std::string default_folder(const std::string& identifier);

  bool primary() const { return static_cast<bool>(listener_); }
  int listen_fd() const { return listener_.get(); }

  // Takes one waiting hand-over from the socket; nothing when the peer is not this user or its
  // message is malformed. A token that is not acceptable is dropped, the rest still counts.
  // Never blocks for long: the peer sends as soon as it connects.
  std::optional<Handover> accept_one() const;

  // Second launch: looks for the first instance (tries times, `every` apart) and hands over.
  // Gives true when the first instance took the message.
  static bool hand_over(const std::string& folder, const Handover& h, int tries = 40,
                        std::chrono::milliseconds every = std::chrono::milliseconds(25));

 private:
  Fd lock_;
  Fd listener_;
};

struct SingleInstance::Acquired {
  std::optional<SingleInstance> instance;  // set on success (primary or not)
  std::string error;
};

}  // namespace tolva
