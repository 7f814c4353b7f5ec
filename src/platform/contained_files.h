#pragma once
// Writing folders and files below a top folder without following a link on
// the way: each folder below the top one is opened from its parent by name,
// without following a link, so nothing that stands in the tree (a link to a
// folder elsewhere, put there before or during the work) can lead a write
// outside it. Links in the top folder's own path are followed: that folder is
// the caller's choice.
//
// `relative` is a relative path of plain names (no root, no "." or ".."
// components); anything else is refused.

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "platform/safe_files.h"

namespace qm::platform {

// Creates the folders of `relative` below `top`, each missing one made.
// Fails with "{path} is a link, which is not followed" ({path} the part of
// `relative` that names the link) or the system's description (a file in the
// way, no access).
Status create_folders_below(const std::filesystem::path& top, const std::filesystem::path& relative);

// Replaces (or creates) the file `relative` below `top`, its missing folders
// made (unless `make_folders` is false: a missing folder then fails), as
// `replace_file_no_follow` does: a fresh temporary sibling renamed over the
// name, so a link at the final name is replaced, never written through. A
// link on the way fails as above.
Status replace_file_below(const std::filesystem::path& top, const std::filesystem::path& relative,
                          std::string_view bytes, FileAccess access = FileAccess::standard,
                          bool make_folders = true);

// Removes the file or folder `relative` below `top`, a folder with everything
// in it. Nothing is followed: a link at the name or inside the folder is
// removed itself, what it leads to is left alone. What is not there (the
// entry or a folder on the way) counts as removed. A link on the way fails as
// above; another failure gives the system's description, and what was
// removed before it stays removed.
Status remove_below(const std::filesystem::path& top, const std::filesystem::path& relative);

}  // namespace qm::platform
