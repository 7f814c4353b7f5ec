#include "platform/contained_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/os_error.h"
#include "platform/linux/replace_at.h"
#include "platform/linux/unique_fd.h"

namespace qm::platform {
namespace {

// How a walk below the top folder ended: the open folder, or why not (a link
// on the way is named; `missing` says that a folder on the way is not there).
struct Walk {
  UniqueFd folder;
  std::optional<std::string> error;
  bool missing = false;
};

std::string link_refused(const std::filesystem::path& walked) {
  return walked.generic_string() + " is a link, which is not followed";
}

// Opens, one name at a time from `top`, the folder that `parts` names below
// it, making the missing ones when `create` is set. A folder is opened only
// as a folder and never through a link, so the open descriptor is the folder
// that stands in the tree, whatever its names are changed to meanwhile.
Walk walk_below(const std::filesystem::path& top, const std::filesystem::path& parts, bool create) {
  Walk walk;
  walk.folder = UniqueFd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (walk.folder.get() < 0) {
    walk.missing = errno == ENOENT;
    walk.error = os_error_text(errno);
    return walk;
  }
  std::filesystem::path walked;
  for (const std::filesystem::path& part : parts) {
    const std::string name = part.string();
    walked /= part;
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(walk.folder.get(), name.c_str(), flags);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(walk.folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        walk.error = os_error_text(errno);
        return walk;
      }
      next = ::openat(walk.folder.get(), name.c_str(), flags);
    }
    if (next < 0) {
      const int code = errno;
      struct stat st {};
      if (::fstatat(walk.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        walk.error = link_refused(walked);
      } else {
        walk.missing = code == ENOENT;
        walk.error = os_error_text(code);
      }
      return walk;
    }
    walk.folder = UniqueFd(next);
  }
  return walk;
}

Result<UniqueFd> open_folder_below(const std::filesystem::path& top,
                                   const std::filesystem::path& parts, bool create) {
  Walk walk = walk_below(top, parts, create);
  if (walk.error) return make_error(*walk.error);
  return std::move(walk.folder);
}

bool plain_relative(const std::filesystem::path& relative) {
  if (relative.empty() || relative.has_root_path()) return false;
  for (const std::filesystem::path& part : relative) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// Removes everything in the open folder `folder`: files and links are
// unlinked (a link is never followed), folders emptied the same way first.
Status empty_folder_at(int folder) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return make_error(os_error_text(errno));
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int code = errno;
    ::close(listing);
    return make_error(os_error_text(code));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) return make_error(os_error_text(read_error));

  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return make_error(os_error_text(errno));
    }
    if (S_ISDIR(st.st_mode)) {
      UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (inner.get() < 0) return make_error(os_error_text(errno));
      if (Status emptied = empty_folder_at(inner.get()); !emptied) return emptied;
      if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return make_error(os_error_text(errno));
      }
    } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      return make_error(os_error_text(errno));
    }
  }
  return ok();
}

}  // namespace

Status create_folders_below(const std::filesystem::path& top,
                            const std::filesystem::path& relative) {
  if (!plain_relative(relative)) return make_error(os_error_text(EINVAL));
  Result<UniqueFd> folder = open_folder_below(top, relative, true);
  if (!folder) return folder.error();
  return ok();
}

Status replace_file_below(const std::filesystem::path& top, const std::filesystem::path& relative,
                          std::string_view bytes, FileAccess access, bool make_folders) {
  if (!plain_relative(relative)) return make_error(os_error_text(EINVAL));
  Result<UniqueFd> folder = open_folder_below(top, relative.parent_path(), make_folders);
  if (!folder) return folder.error();
  return replace_file_at(folder->get(), relative.filename().string(), bytes, access);
}

Status remove_below(const std::filesystem::path& top, const std::filesystem::path& relative) {
  if (!plain_relative(relative)) return make_error(os_error_text(EINVAL));
  Walk walk = walk_below(top, relative.parent_path(), false);
  if (walk.missing) return ok();
  if (walk.error) return make_error(*walk.error);
  const int parent = walk.folder.get();
  const std::string name = relative.filename().string();
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return ok();
    return make_error(os_error_text(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return make_error(os_error_text(errno));
    if (Status emptied = empty_folder_at(folder.get()); !emptied) return emptied;
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return make_error(os_error_text(errno));
    }
    return ok();
  }
  if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
    return make_error(os_error_text(errno));
  }
  return ok();
}

}  // namespace qm::platform
