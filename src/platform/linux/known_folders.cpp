#include "platform/known_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace qm::platform {
namespace {

std::optional<std::string> env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
  if (auto xdg = env_nonempty("XDG_DATA_HOME"); xdg && (*xdg)[0] == '/') {
    return std::filesystem::path(*xdg);
  }
  if (auto home = env_nonempty("HOME")) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> data_folder() {
  auto base = local_app_data();
  if (!base) return std::nullopt;
  return *base / "Quillmark";
}

std::filesystem::path temp_folder() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return "/tmp";
  return dir;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> private_cache_folder() {
  std::filesystem::path base;
  if (auto xdg = env_nonempty("XDG_CACHE_HOME"); xdg && (*xdg)[0] == '/') {
    base = *xdg;
  } else if (auto home = env_nonempty("HOME")) {
    base = std::filesystem::path(*home) / ".cache";
  } else {
    return std::nullopt;
  }
  const std::filesystem::path dir = base / "Quillmark";
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return std::nullopt;
  }
  if ((st.st_mode & 0077) != 0) chmod(dir.c_str(), 0700);
  return dir;
}

}  // namespace qm::platform
