#pragma once
// The embedded page store: the files of ui/, compressed with brotli at build
// time, served from memory under the program's own origin. Nothing is read
// from disk and nothing but the table is served; every request decompresses
// its file afresh.
//
// Threads: the table is constant; every member may be called from any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm::shell {

// One file: its path (always beginning with "/") and its bytes as one brotli
// stream.
struct PageEntry {
  const char* path;
  const unsigned char* data;
  size_t size;
};

// The table generated from ui/ at build time (library qm_shell_pages).
std::span<const PageEntry> embedded_pages();

struct ServedPage {
  std::string path;          // the entry that was served
  std::string bytes;         // decompressed
  std::string content_type;  // "text/html", "text/javascript", "image/png", ...
};

// Decompresses one brotli stream through 4096-byte buffers.
Result<std::string> brotli_decompress(const unsigned char* data, size_t size);

// The content type of a served file: the bytes' signature when they have one
// (pictures, fonts, HTML), otherwise the path's extension.
std::string content_type_for(std::string_view request_path, std::string_view bytes);

class PageStore {
 public:
  explicit PageStore(std::span<const PageEntry> entries) : m_entries(entries) {}

  // The decompressed bytes of the entry with exactly this path, or nothing.
  std::optional<std::string> lookup(std::string_view path) const;

  // Serves a request path of the own origin: one trailing "/" dropped, the
  // path percent-decoded, then looked up as is, with ".html", with
  // "/index.html", and last as "/index.html". Fails only when not even
  // "/index.html" is in the table (or a stored stream is damaged).
  Result<ServedPage> serve(std::string_view request_path) const;

  std::span<const PageEntry> entries() const { return m_entries; }

 private:
  const PageEntry* find(std::string_view path) const;
  std::span<const PageEntry> m_entries;
};

}  // namespace qm::shell
