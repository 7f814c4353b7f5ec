#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace qm::platform {
namespace {

// "Local\CorvaneDeckTrackerCompanion" -> "<runtime dir>/CorvaneDeckTrackerCompanion.lock".
std::string lock_path(const std::string& name) {
  std::string base = name;
  const size_t slash = base.find_last_of("\\/");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  if (runtime != nullptr && *runtime != '\0') {
    dir = runtime;
  } else {
    dir = "/tmp/quillmark-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
  }
  return dir + "/" + base + ".lock";
}

}  // namespace

NamedMutex NamedMutex::create(const std::string& name) {
  const std::string path = lock_path(name);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return NamedMutex(MutexOutcome::unavailable, -1);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return NamedMutex(err == EWOULDBLOCK ? MutexOutcome::already_exists : MutexOutcome::unavailable,
                      -1);
  }
  return NamedMutex(MutexOutcome::created, fd);
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : m_outcome(other.m_outcome), m_handle(other.m_handle) {
  other.m_handle = -1;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    close();
    m_outcome = other.m_outcome;
    m_handle = other.m_handle;
    other.m_handle = -1;
  }
  return *this;
}

NamedMutex::~NamedMutex() { close(); }

void NamedMutex::close() {
  if (m_handle >= 0) {
    ::close(static_cast<int>(m_handle));
    m_handle = -1;
  }
}

}  // namespace qm::platform
