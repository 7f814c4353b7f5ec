#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <sstream>
#include <system_error>

namespace qm::platform {
namespace {

// A small file of /proc, read whole through a close-on-exec descriptor (a
// stream would hold one that a program started meanwhile inherits).
std::string proc_text(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  while (text.size() < (1u << 20)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<uint64_t> boot_time_seconds() {
  std::istringstream stat(proc_text("/proc/stat"));
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("btime ", 0) == 0) {
      uint64_t value = 0;
      const char* begin = line.data() + 6;
      const char* end = line.data() + line.size();
      if (std::from_chars(begin, end, value).ec == std::errc()) return value;
    }
  }
  return std::nullopt;
}

struct StatFields {
  char state = '?';
  uint64_t start_ticks = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ... starttime(22) ...". The command
// may hold spaces and parentheses, so fields are counted after the last ')'.
std::optional<StatFields> read_stat(uint32_t pid) {
  std::istringstream file(proc_text("/proc/" + std::to_string(pid) + "/stat"));
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  StatFields fields;
  rest >> fields.state;
  std::string skip;
  // Fields 4..21 come before starttime (field 22).
  for (int i = 4; i <= 21; ++i) rest >> skip;
  if (!(rest >> fields.start_ticks)) return std::nullopt;
  return fields;
}

std::optional<uint64_t> start_ms_from_ticks(uint64_t ticks) {
  static const auto boot = boot_time_seconds();
  static const long hz = sysconf(_SC_CLK_TCK);
  if (!boot || hz <= 0) return std::nullopt;
  return *boot * 1000 + ticks * 1000 / static_cast<uint64_t>(hz);
}

ProcessInfo info_of(uint32_t pid, const StatFields& stat) {
  const std::filesystem::path dir = "/proc/" + std::to_string(pid);
  ProcessInfo info;
  info.pid = pid;
  std::error_code link_ec;
  info.image_path = std::filesystem::read_symlink(dir / "exe", link_ec);
  if (!link_ec) {
    info.exe_name = info.image_path.filename().string();
  } else {
    info.image_path.clear();
    std::istringstream comm(proc_text(dir / "comm"));
    std::getline(comm, info.exe_name);
  }
  info.start_ms = start_ms_from_ticks(stat.start_ticks);
  return info;
}

// The target of /proc/<pid>/exe, or nothing when it cannot be read.
std::optional<std::string> exe_link(const std::string& dir) {
  std::array<char, 4096> buffer;
  const ssize_t n = ::readlink((dir + "/exe").c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// /proc/<pid>/comm without its line end.
std::string comm_of(const std::string& dir) {
  std::array<char, 64> buffer;
  const int fd = ::open((dir + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (n <= 0) return {};
  std::string_view text(buffer.data(), static_cast<size_t>(n));
  const size_t end = text.find('\n');
  return std::string(text.substr(0, end));
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
  return list_processes_named([](std::string_view) { return true; });
}

std::vector<ProcessInfo> list_processes_named(const ProcessNameTest& wanted) {
  std::vector<ProcessInfo> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name(entry->d_name);
    uint32_t pid = 0;
    const auto parsed = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size() || name.empty() ||
        (name.size() > 1 && name[0] == '0')) {
      continue;
    }
    // The name first, as the snapshot names the process: the executable's
    // file name, or the command name when the link cannot be read.
    const std::string dir = "/proc/" + std::string(name);
    ProcessInfo info;
    info.pid = pid;
    if (const auto link = exe_link(dir)) {
      info.image_path = *link;
      info.exe_name = info.image_path.filename().string();
    } else {
      info.exe_name = comm_of(dir);
    }
    if (!wanted(info.exe_name)) continue;
    const auto stat = read_stat(pid);
    if (!stat || stat->state == 'Z' || stat->state == 'X') continue;
    info.start_ms = start_ms_from_ticks(stat->start_ticks);
    out.push_back(std::move(info));
  }
  ::closedir(proc);
  return out;
}

std::optional<ProcessInfo> process_info(uint32_t pid) {
  const auto stat = read_stat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  return info_of(pid, *stat);
}

std::optional<uint64_t> process_start_ms(uint32_t pid) {
  const auto stat = read_stat(pid);
  if (!stat || stat->state == 'Z') return std::nullopt;
  return start_ms_from_ticks(stat->start_ticks);
}

}  // namespace qm::platform
