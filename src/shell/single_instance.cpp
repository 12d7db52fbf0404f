/*
 * Decides which process is first by a non-blocking flock on a file in a private folder, and
 * carries a later launch's data to it over a stream socket beside that file. acquire gives an
 * instance with a listener when the lock was free, and one without when it was taken. The losing
 * side then calls hand_over, and the winning side calls accept_one for a waiting connection. The
 * lock lasts as long as the descriptor in lock_, so the winner has to keep its instance object
 * alive for as long as it wants to count as first.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tolva {
namespace {

// Checked after each append, so the buffer can pass 1 MiB by no more than one 4096-byte read
// before the message is refused.
constexpr std::size_t kMaxMessage = 1 << 20;

// The message is a run of NUL-ended items. The plain form is the working folder, then each
// argument. The tagged form starts with kTagged, then named fields "name=value" up to an empty
// item, then the plain form. A working folder is absolute, so it never reads as kTagged; fields
// this version does not know are skipped, and an instance that predates the tagged form takes the
// tag and the fields for arguments, which it ignores.
constexpr std::string_view kTagged = "tolva-handover/2";
constexpr std::string_view kTokenField = "token=";

std::string os_error(const std::string& what) {
  // Copied before the text is built, because the calls below may change errno.
  const int e = errno;
  return what + ": " + std::strerror(e) + " (os error " + std::to_string(e) + ")";
}

std::string lock_path(const std::string& folder) { return folder + "/instance.lock"; }
std::string socket_path(const std::string& folder) { return folder + "/instance.sock"; }

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path needs room for its closing NUL, which the memset has already put there; with the
  // 108-byte sun_path of Linux, 107 bytes fit and 108 do not.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// A folder of our own: created 0700, owned by us, not a link.
std::string ensure_private_folder(const std::string& folder) {
  // A name that already exists is no failure here; the checks below decide whether it can be used.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return os_error("cannot create " + folder);
  struct stat st {};
  // lstat looks at the link itself, so a symlink to a directory fails S_ISDIR below.
  if (lstat(folder.c_str(), &st) != 0) return os_error("cannot inspect " + folder);
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return folder + " is not a private folder";
  // 077 covers the group and other bits: 0755 leaves 055 and is tightened, while 0700 leaves 0 and
  // needs no chmod.
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
    return os_error("cannot protect " + folder);
  return {};
}

void set_timeout(int fd, int option, std::chrono::milliseconds t) {
  // 1500 ms becomes 1 s and 500000 us.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// With token "ab", folder "/h" and one argument "x", the bytes after the tag's NUL are "token=ab",
// NUL, NUL, "/h", NUL, "x", NUL. The lone NUL is the empty item that ends the fields, and it is
// written even when there is no token.
std::string encode(const Handover& h) {
  std::string msg;
  msg.append(kTagged).push_back('\0');
  if (acceptable_activation_token(h.activation_token)) {
    msg.append(kTokenField).append(h.activation_token).push_back('\0');
  }
  msg.push_back('\0');
  msg.append(h.cwd).push_back('\0');
  for (const auto& a : h.args) msg.append(a).push_back('\0');
  return msg;
}

std::optional<Handover> decode(const std::string& msg) {
  // A closing NUL guarantees that every find below succeeds, and a non-empty message guarantees
  // that items[0] exists.
  if (msg.empty() || msg.back() != '\0') return std::nullopt;
  std::vector<std::string> items;
  for (std::size_t start = 0, end; start < msg.size(); start = end + 1) {
    end = msg.find('\0', start);
    items.push_back(msg.substr(start, end - start));
  }
  Handover h;
  std::size_t next = 0;
  if (items[0] == kTagged) {
    for (next = 1; next < items.size() && !items[next].empty(); ++next) {
      const std::string_view field = items[next];
      if (!field.starts_with(kTokenField)) continue;
      const std::string_view token = field.substr(kTokenField.size());
      // When the field is repeated the last one counts, so an unacceptable later token also clears
      // an earlier good one.
      h.activation_token = acceptable_activation_token(token) ? std::string(token) : std::string();
    }
    if (next + 1 >= items.size()) return std::nullopt;  // the fields never end, or no folder
    ++next;
  }
  h.cwd = std::move(items[next]);
  // What follows the folder is the arguments, possibly none; empty arguments are kept.
  h.args.assign(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(next) + 1),
                std::make_move_iterator(items.end()));
  return h;
}

}  // namespace

bool acceptable_activation_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxActivationToken) return false;
  for (const unsigned char c : token) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::string launch_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    // An unacceptable value in the first variable does not end the search; the second is still
    // tried.
    if (value != nullptr && acceptable_activation_token(value)) return value;
  }
  return {};
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string SingleInstance::default_folder(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::string(runtime) + "/" + identifier;
  }
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (cache != nullptr && cache[0] == '/') {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    base = ".cache";
  }
  // Creates one level only. The result is not looked at, because acquire reports an error if the
  // folder inside cannot be made.
  mkdir(base.c_str(), 0700);
  return base + "/" + identifier;
}

SingleInstance::Acquired SingleInstance::acquire(const std::string& folder) {
  Acquired out;
  if (auto err = ensure_private_folder(folder); !err.empty()) {
    out.error = err;
    return out;
  }
  SingleInstance si;
  // O_CLOEXEC matters for the lock: a program started with an inherited copy of the descriptor
  // would keep the flock after this process ends.
  si.lock_ = Fd(open(lock_path(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!si.lock_) {
    out.error = os_error("cannot open the instance lock");
    return out;
  }
  if (flock(si.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK alone means that the lock is held elsewhere, which is a success without a
    // listener; other errors are reported.
    if (errno != EWOULDBLOCK) {
      out.error = os_error("cannot take the instance lock");
      return out;
    }
    si.lock_ = Fd();
    out.instance = std::move(si);  // another instance holds it
    return out;
  }
  sockaddr_un addr{};
  const auto path = socket_path(folder);
  if (!fill_address(path, addr)) {
    out.error = "the instance socket path is too long: " + path;
    return out;
  }
  unlink(path.c_str());  // left by an instance that did not end cleanly; we hold the lock
  // Non-blocking, so that accept_one returns nothing instead of waiting when no connection is
  // pending.
  Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener || bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener.get(), 8) != 0) {
    out.error = os_error("cannot open the instance socket");
    return out;
  }
  si.listener_ = std::move(listener);
  out.instance = std::move(si);
  return out;
}

std::optional<Handover> SingleInstance::accept_one() const {
  Fd conn(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!conn) return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
    return std::nullopt;
  }
  // On Linux the accepted socket does not inherit the listener's non-blocking mode, so each recv
  // may wait up to this limit; running into it drops the hand-over.
  set_timeout(conn.get(), SO_RCVTIMEO, std::chrono::milliseconds(1000));
  std::string msg;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(conn.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    msg.append(buf, static_cast<std::size_t>(n));
    if (msg.size() > kMaxMessage) return std::nullopt;
  }
  auto h = decode(msg);
  if (!h) return std::nullopt;
  // Sent only after decoding, so the sender never takes a malformed message for a delivered one.
  // The hand-over counts even if the sender has gone by now.
  write_all(conn.get(), "ok");
  return h;
}

bool SingleInstance::hand_over(const std::string& folder, const Handover& h, int tries,
                               std::chrono::milliseconds every) {
  sockaddr_un addr{};
  if (!fill_address(socket_path(folder), addr)) return false;
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(every);
    Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return false;
    // The winner takes the lock before it binds the socket, so a launch in between finds nobody
    // listening and has to retry. The defaults sleep 39 times 25 ms, about one second in all.
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) continue;
    if (!write_all(s.get(), encode(h))) return false;
    // Closing the writing half marks the end of the message; without it the receiver would wait
    // for more until its timeout.
    shutdown(s.get(), SHUT_WR);
    set_timeout(s.get(), SO_RCVTIMEO, std::chrono::milliseconds(10000));
    char ack[2];
    // MSG_WAITALL joins an answer that arrives in pieces; a closed connection or a timeout gives
    // fewer than two bytes and so false.
    return recv(s.get(), ack, sizeof ack, MSG_WAITALL) == 2;
  }
  return false;
}

}  // namespace tolva
