#include "platform/program_files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/os_error.h"

extern char** environ;

namespace qm::platform {
namespace {

Error os_failure(int code) { return make_error(os_error_text(code)); }

}  // namespace

Result<std::filesystem::path> private_folder(const std::filesystem::path& parent,
                                             const std::string& name) {
  const std::filesystem::path dir = parent / name;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return os_failure(errno);
  if (!S_ISDIR(st.st_mode)) return os_failure(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
  if (st.st_uid != geteuid()) return os_failure(EPERM);
  if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) return os_failure(errno);
  return dir;
}

OpenProgram::~OpenProgram() {
  if (m_handle >= 0) close(static_cast<int>(m_handle));
}

OpenProgram::OpenProgram(OpenProgram&& other) noexcept
    : m_handle(other.m_handle), m_size(other.m_size), m_path(std::move(other.m_path)) {
  other.m_handle = -1;
}

OpenProgram& OpenProgram::operator=(OpenProgram&& other) noexcept {
  if (this != &other) {
    if (m_handle >= 0) close(static_cast<int>(m_handle));
    m_handle = other.m_handle;
    m_size = other.m_size;
    m_path = std::move(other.m_path);
    other.m_handle = -1;
  }
  return *this;
}

Status OpenProgram::read_all(const std::function<void(std::string_view)>& sink) const {
  std::string buffer(1 << 16, '\0');
  off_t offset = 0;
  while (true) {
    const ssize_t n = pread(static_cast<int>(m_handle), buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) return ok();
    sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
    offset += n;
  }
}

Result<OpenProgram> open_program_file(const std::filesystem::path& path) {
  // Close-on-exec, so that no other program started meanwhile inherits it;
  // the program started from it gets it as an ordinary descriptor (a script
  // reaches itself through the descriptor's name after the start). O_NONBLOCK
  // keeps the open of a pipe from waiting for a writer; the file is then
  // refused by its type.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int code = errno;
    close(fd);
    return os_failure(code);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return os_failure(EINVAL);
  }
  // A regular file reads the same either way.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int code = errno;
    close(fd);
    return os_failure(code);
  }
  OpenProgram program;
  program.m_handle = fd;
  program.m_size = static_cast<uint64_t>(st.st_size);
  program.m_path = path;
  return program;
}

Status start_program(const OpenProgram& program, const std::vector<std::string>& args,
                     const std::string& raw_tail) {
  if (!program.is_open()) return os_failure(EBADF);
  // The kernel opens the program through its descriptor, not through its name.
  const std::string self = "/proc/self/fd/" + std::to_string(program.m_handle);
  std::vector<std::string> argv_text;
  argv_text.push_back(program.m_path.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  if (!raw_tail.empty()) argv_text.push_back(raw_tail);
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Duplicating the descriptor onto itself clears its close-on-exec flag in
  // the started program alone.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int fd = static_cast<int>(program.m_handle);
  posix_spawn_file_actions_adddup2(&actions, fd, fd);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return os_failure(rc);
  // Nobody waits for the program; a thread reaps it so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok();
}

}  // namespace qm::platform
