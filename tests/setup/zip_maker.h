#pragma once
// Zip archives made at test time with libzip, including hostile ones.

#include <filesystem>
#include <string>
#include <vector>

namespace qm::test {

enum class EntryKind { file, symlink, encrypted, unsupported_method };

struct ZipEntry {
  std::string name;
  std::string content;
  EntryKind kind = EntryKind::file;
  bool stored = false;  // stored instead of deflated
};

// Writes the archive; aborts the test on failure (see ADD_FAILURE messages).
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Replaces every occurrence of `from` by `to` (same length) in the file's
// bytes, for names and contents libzip will not write itself.
void patch_file(const std::filesystem::path& path, const std::string& from, const std::string& to);

std::string read_all(const std::filesystem::path& path);
void write_all(const std::filesystem::path& path, const std::string& bytes);

// Every path under `dir`, relative, sorted ("a", "a/b", ...).
std::vector<std::string> tree(const std::filesystem::path& dir);

}  // namespace qm::test
