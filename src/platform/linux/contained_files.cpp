#include "platform/contained_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/os_error.h"
#include "platform/linux/replace_at.h"
#include "platform/linux/unique_fd.h"

namespace qm::platform {
namespace {

// Opens, one name at a time from `top`, the folder that `parts` names below
// it, making the missing ones when `create` is set. A folder is opened only
// as a folder and never through a link, so the open descriptor is the folder
// that stands in the tree, whatever its names are changed to meanwhile.
Result<UniqueFd> open_folder_below(const std::filesystem::path& top,
                                   const std::filesystem::path& parts, bool create) {
  UniqueFd folder(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return make_error(os_error_text(errno));
  std::filesystem::path walked;
  for (const std::filesystem::path& part : parts) {
    const std::string name = part.string();
    walked /= part;
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(folder.get(), name.c_str(), flags);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return make_error(os_error_text(errno));
      }
      next = ::openat(folder.get(), name.c_str(), flags);
    }
    if (next < 0) {
      const int code = errno;
      struct stat st {};
      if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return make_error(walked.generic_string() + " is a link, which is not followed");
      }
      return make_error(os_error_text(code));
    }
    folder = UniqueFd(next);
  }
  return folder;
}

bool plain_relative(const std::filesystem::path& relative) {
  if (relative.empty() || relative.has_root_path()) return false;
  for (const std::filesystem::path& part : relative) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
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
                          std::string_view bytes, FileAccess access) {
  if (!plain_relative(relative)) return make_error(os_error_text(EINVAL));
  Result<UniqueFd> folder = open_folder_below(top, relative.parent_path(), true);
  if (!folder) return folder.error();
  return replace_file_at(folder->get(), relative.filename().string(), bytes, access);
}

}  // namespace qm::platform
