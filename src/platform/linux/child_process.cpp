#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/os_error.h"

extern char** environ;

namespace qm::platform {
namespace {

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::vector<char*> argv_of(std::string& program, std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Spawns with the given file actions; the pid or the errno.
Result<pid_t> spawn(const std::filesystem::path& program, std::vector<std::string> args,
                    posix_spawn_file_actions_t* actions) {
  std::string path = program.string();
  if (!program.is_absolute()) return make_error(os_error_text(ENOENT));
  std::vector<char*> argv = argv_of(path, args);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), actions, nullptr, argv.data(), environ);
  if (rc != 0) return make_error(os_error_text(rc));
  return pid;
}

// pkexec ends with 126 when the user dismissed the prompt and 127 when the
// policy did not allow it (or no prompt could be shown).
class LinuxChild final : public RunningChild {
 public:
  explicit LinuxChild(pid_t pid, bool elevated = false) : m_pid(pid), m_elevated(elevated) {}
  ~LinuxChild() override {
    // Reap the child when it has ended; a child still running is left alone
    // (the elevated helper finishes its work on its own).
    if (!m_code) (void)try_wait();
  }
  std::optional<int> try_wait() override {
    if (m_code) return m_code;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) m_code = exit_code_of(status);
    else if (r < 0 && errno == ECHILD) m_code = -1;
    if (m_elevated && (m_code == 126 || m_code == 127)) m_code = kElevationDeclined;
    return m_code;
  }

 private:
  pid_t m_pid;
  bool m_elevated;
  std::optional<int> m_code;
};

class PidfdProcess final : public HeldProcess {
 public:
  explicit PidfdProcess(int fd) : m_fd(fd) {}
  ~PidfdProcess() override { ::close(m_fd); }
  bool terminate() override {
    return syscall(SYS_pidfd_send_signal, m_fd, SIGKILL, nullptr, 0) == 0;
  }

 private:
  int m_fd;
};

}  // namespace

Result<ChildOutput> run_captured(const std::filesystem::path& program,
                                 const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    return make_error(os_error_text(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  Result<pid_t> pid = spawn(program, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (!pid) {
    ::close(out[0]);
    ::close(err[0]);
    return pid.error();
  }

  ChildOutput result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = exit_code_of(status);
  return result;
}

Result<std::unique_ptr<RunningChild>> start_child(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  Result<pid_t> pid = spawn(program, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (!pid) return pid.error();
  return std::unique_ptr<RunningChild>(std::make_unique<LinuxChild>(*pid));
}

std::unique_ptr<HeldProcess> hold_process(uint32_t pid) {
  const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return nullptr;
  return std::make_unique<PidfdProcess>(static_cast<int>(fd));
}

Result<int> open_url_with(const std::filesystem::path& opener, const std::string& url) {
  // The handler may start a long-lived program: nothing of this process is
  // handed to it, so the wait ends when the opener itself ends.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Result<pid_t> pid = spawn(opener, {url}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (!pid) return pid.error();
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  return exit_code_of(status);
}

Result<int> open_url(const std::string& url) { return open_url_with("/usr/bin/xdg-open", url); }

Result<std::unique_ptr<RunningChild>> start_elevated(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args) {
  std::vector<std::string> full{program.string()};
  full.insert(full.end(), args.begin(), args.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  Result<pid_t> pid = spawn("/usr/bin/pkexec", std::move(full), &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (!pid) return pid.error();
  return std::unique_ptr<RunningChild>(std::make_unique<LinuxChild>(*pid, true));
}

}  // namespace qm::platform
