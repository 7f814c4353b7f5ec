#pragma once
// The sign-in start-up entry. On Windows a value under the user's Run key,
// changed by running the system's `reg` program; on Linux an XDG autostart
// entry (a .desktop file) in a folder. `key` is the registry key text on
// Windows and the folder on Linux. Every operation reports only whether it
// worked; nothing is printed.

#include <filesystem>
#include <string>

namespace qm::platform {

// The key or folder used when no setting names one.
std::string default_startup_key();

// Removes the entry that earlier versions left ("CorvaneDeckTracker").
bool remove_legacy_startup_entry(const std::string& key);

// Adds or replaces the entry "Quillmark" that starts `executable` with no
// arguments.
bool add_startup_entry(const std::string& key, const std::filesystem::path& executable);

bool remove_startup_entry(const std::string& key);

bool startup_entry_present(const std::string& key);

}  // namespace qm::platform
