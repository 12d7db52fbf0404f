#include "platform/process.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace tolva::platform {
namespace {

// A NULL-terminated char* view of argv, valid while `args` lives.
std::vector<char*> c_argv(const std::vector<std::string>& args) {
  std::vector<char*> out;
  out.reserve(args.size() + 1);
  for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// In a forked child only async-signal-safe calls are allowed: these are.
void child_reset_signals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
  }
}

// Closes every descriptor from 3 up except `keep`; `max_fd` is read before fork.
void child_close_others(int keep, int max_fd) {
  const bool below = keep <= 3 || ::close_range(3, static_cast<unsigned>(keep - 1), 0) == 0;
  const bool above = ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0;
  if (below && above) return;
  for (int fd = 3; fd < max_fd; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

void write_errno(int fd, int err) {
  while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
}

}  // namespace

Expected<> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return os_failure(EINVAL);
  SpawnAttr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setsigdefault(&attr.attr, &all);
  posix_spawnattr_setflags(&attr.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  SpawnActions actions;
  // A started browser must not inherit our lock files or sockets.
  posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
  auto args = c_argv(argv);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, args[0], &actions.actions, &attr.attr, args.data(), environ);
  if (err != 0) return os_failure(err);
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Expected<std::string> self_exe_path() {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return os_failure(errno);
  if (static_cast<std::size_t>(n) >= buf.size()) return os_failure(ENAMETOOLONG);
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

Expected<> hand_over_to_installer(const std::string& installer,
                                  const std::vector<std::string>& installer_args,
                                  const std::string& program) {
  // Everything the children need is prepared before fork: after it, only async-signal-safe calls.
  std::vector<std::string> inst_argv{installer};
  inst_argv.insert(inst_argv.end(), installer_args.begin(), installer_args.end());
  auto inst = c_argv(inst_argv);
  std::vector<std::string> prog_argv{program};
  auto prog = c_argv(prog_argv);

  // The pipe tells us whether the installer started: EOF when its exec succeeded (close-on-exec),
  // an errno when the waiter or the exec failed.
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_failure(errno);
  UniqueFd rd(fds[0]);
  UniqueFd wr(fds[1]);

  const pid_t middle = ::fork();
  if (middle < 0) return os_failure(errno);
  if (middle == 0) {
    // The middle child only makes the waiter an orphan, so nothing of ours has to reap it.
    child_reset_signals();
    const pid_t waiter = ::fork();
    if (waiter < 0) {
      write_errno(wr.get(), errno);
      ::_exit(1);
    }
    if (waiter > 0) ::_exit(0);
    // The waiter: its own session, no descriptors of ours (the instance lock among them).
    ::setsid();
    child_close_others(wr.get(), max_fd);
    const pid_t child = ::fork();
    if (child < 0) {
      write_errno(wr.get(), errno);
      ::_exit(1);
    }
    if (child == 0) {
      ::execve(inst[0], inst.data(), environ);
      write_errno(wr.get(), errno);
      ::_exit(127);
    }
    ::close(wr.get());
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ::execve(prog[0], prog.data(), environ);
    }
    ::_exit(0);
  }
  wr.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_err = 0;
  ssize_t n;
  while ((n = ::read(rd.get(), &child_err, sizeof child_err)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof child_err)) return os_failure(child_err);
  return {};
}

}  // namespace tolva::platform
