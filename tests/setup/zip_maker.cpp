/*
 * Writes test zip archives with libzip from name and content pairs. Each entry can be stored
 * uncompressed, marked as a Unix symbolic link, encrypted, or given a compression method a reader
 * should reject. When this libzip can write neither bzip2 nor xz, such entries are stored, and
 * their method bytes are patched to bzip2 after the archive is closed. Also holds helpers the
 * tests use: whole-file read and write, same-length byte patching and a sorted listing of a
 * folder.
 */
#include "setup/zip_maker.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace qm::test {

namespace {

// Reads width bytes starting at at as a little-endian number; the bytes 50 4B 03 04 give
// 0x04034b50, the local header signature.
uint64_t le(const std::string& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// Marks the stored entries `names` as compressed with bzip2 (method 12) in
// their local and central headers, for a libzip that cannot write a method
// its readers lack (the Windows build has neither bzip2 nor xz).
void mark_bzip2(const std::filesystem::path& path, const std::vector<std::string>& names) {
  std::string bytes = read_all(path);
  // Every offset is tried as a header start. The bound keeps the 46 bytes of a central header in
  // range, so a header starting closer than that to the end is not examined.
  for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
    const uint64_t signature = le(bytes, at, 4);
    size_t name_at = 0, name_length = 0, method_at = 0;
    if (signature == 0x04034b50) {
      name_length = le(bytes, at + 26, 2);
      name_at = at + 30;
      method_at = at + 8;
    } else if (signature == 0x02014b50) {
      name_length = le(bytes, at + 28, 2);
      name_at = at + 46;
      method_at = at + 10;
    } else {
      continue;
    }
    if (name_at + name_length > bytes.size()) continue;
    const std::string name = bytes.substr(name_at, name_length);
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    // The method is a two-byte little-endian field, so 12 and 0 write 0x000C in both the local and
    // the central header of each listed entry.
    bytes[method_at] = 12;
    bytes[method_at + 1] = 0;
  }
  write_all(path, bytes);
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::vector<std::string> marked_bzip2;
  int error = 0;
  zip_t* za = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(za, nullptr) << "zip_open " << error;
  for (const ZipEntry& e : entries) {
    // libzip neither copies nor frees this buffer, so the content must outlive zip_close; the
    // caller's entries vector keeps it alive for this call.
    zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    ASSERT_NE(src, nullptr);
    const zip_int64_t index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    ASSERT_GE(index, 0) << zip_strerror(za) << " for " << e.name;
    const auto i = static_cast<zip_uint64_t>(index);
    if (e.stored) {
      ASSERT_EQ(zip_set_file_compression(za, i, ZIP_CM_STORE, 0), 0);
    }
    switch (e.kind) {
      case EntryKind::file:
        break;
      case EntryKind::symlink:
        // The top 16 bits of the external attributes carry the Unix mode: 0120000 marks a symbolic
        // link and 0777 gives its permissions.
        ASSERT_EQ(zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, 0120777u << 16), 0);
        break;
      case EntryKind::encrypted: {
        const zip_uint16_t method = zip_encryption_method_supported(ZIP_EM_AES_256, 1)
                                        ? ZIP_EM_AES_256
                                        : ZIP_EM_TRAD_PKWARE;
        ASSERT_EQ(zip_file_set_encryption(za, i, method, "secret"), 0) << zip_strerror(za);
        break;
      }
      case EntryKind::unsupported_method: {
        if (!zip_compression_method_supported(ZIP_CM_BZIP2, 1) &&
            !zip_compression_method_supported(ZIP_CM_XZ, 1)) {
          ASSERT_EQ(zip_set_file_compression(za, i, ZIP_CM_STORE, 0), 0);
          marked_bzip2.push_back(e.name);
          break;
        }
        const zip_int32_t method =
            zip_compression_method_supported(ZIP_CM_BZIP2, 1) ? ZIP_CM_BZIP2 : ZIP_CM_XZ;
        ASSERT_EQ(zip_set_file_compression(za, i, method, 0), 0) << zip_strerror(za);
        break;
      }
    }
  }
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
  // Patching needs the finished file, so it runs only after zip_close.
  if (!marked_bzip2.empty()) mark_bzip2(path, marked_bzip2);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_all(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void patch_file(const std::filesystem::path& path, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::string bytes = read_all(path);
  size_t hits = 0;
  // from and to have the same size, so each replacement leaves every later offset in place.
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
    ++hits;
  }
  ASSERT_GT(hits, 0u) << "nothing to patch";
  write_all(path, bytes);
}

std::vector<std::string> tree(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // An error while opening or walking the folder ends the listing with what was gathered so far.
  // Paths are relative, use forward slashes and are sorted, so the result does not depend on the
  // iteration order.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(std::filesystem::relative(it->path(), dir).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace qm::test
