/*
 * Serves the embedded page table: brotli_decompress inflates one stored stream, content_type_for
 * picks a MIME type from magic bytes or the extension, and PageStore looks entries up by exact
 * path. serve normalizes a request path into a lookup key, tries a fixed list of fallbacks, and
 * decompresses the first entry that exists, so a damaged stream fails the request instead of
 * falling through to the next candidate. No state is kept between calls; each call decompresses
 * its entry afresh.
 */
#include "shell/page_store.h"

#include <brotli/decode.h>

#include <vector>

#include "common/text.h"
#include "shell/page_url.h"

namespace qm::shell {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps at the end, so a text shorter than the prefix compares as unequal instead of
  // throwing.
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Returns the type of the first signature that matches, or nothing when no signature and no HTML
// opening is found.
std::optional<std::string> sniff(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return "image/gif";
  // The size check comes first because substr(8, 4) throws when the text is shorter than 8 bytes.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) {
    return "image/webp";
  }
  if (starts_with(bytes, "\x00\x01\x00\x00"sv) || starts_with(bytes, "OTTO"sv) ||
      starts_with(bytes, "true"sv)) {
    return "application/font-sfnt";
  }
  if (starts_with(bytes, "wOFF"sv)) return "font/woff";
  if (starts_with(bytes, "wOF2"sv)) return "font/woff2";
  if (starts_with(bytes, "%PDF-"sv)) return "application/pdf";
  // HTML: the first non-blank bytes open a document.
  size_t i = 0;
  // That three-byte prefix is skipped before blanks, so HTML that starts with it is still
  // recognized.
  if (starts_with(bytes, "\xEF\xBB\xBF"sv)) i = 3;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' ||
                              bytes[i] == '\n' || bytes[i] == '\f')) {
    ++i;
  }
  // At most 16 bytes are lowercased, enough for the 14 characters of "<!doctype html": "  <HTML>"
  // gives "<html>" and matches.
  const std::string head = ascii_lower(bytes.substr(i, 16));
  for (std::string_view tag : {"<!doctype html"sv, "<html"sv, "<head"sv, "<body"sv}) {
    if (starts_with(head, tag)) return "text/html";
  }
  return std::nullopt;
}

std::string by_extension(std::string_view path) {
  // The last dot anywhere in the path counts, so "a.b/file" gives extension "b/file".
  const size_t dot = path.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : ascii_lower(path.substr(dot + 1));
  if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "txt") return "text/plain";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "bin") return "application/octet-stream";
  // Unknown or missing extensions are served as HTML.
  return "text/html";
}

}  // namespace

Result<std::string> brotli_decompress(const unsigned char* data, size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return make_error("The page file could not be decompressed.");
  std::string out;
  unsigned char buffer[4096];
  size_t in_left = 0;
  const uint8_t* in_next = data;
  size_t offered = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      // Input is offered only when the decoder asks for it, in chunks of at most 4096 bytes: 10000
      // bytes go in as 4096, 4096 and 1808.
      if (offered == size) break;
      in_left = std::min<size_t>(sizeof buffer, size - offered);
      in_next = data + offered;
      offered += in_left;
    }
    size_t out_left = sizeof buffer;
    uint8_t* out_next = buffer;
    result = BrotliDecoderDecompressStream(state, &in_left, &in_next, &out_left, &out_next, nullptr);
    // Whatever the call produced is kept, including on NEEDS_MORE_OUTPUT, which loops again
    // without offering new input.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - out_left);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(state);
  // Success also needs all input offered and consumed; empty input or a truncated stream ends with
  // NEEDS_MORE_INPUT and fails.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0 || offered != size) {
    return make_error("The page file could not be decompressed.");
  }
  return out;
}

std::string content_type_for(std::string_view request_path, std::string_view bytes) {
  // The match is case-sensitive, so only paths ending in ".svg" skip sniffing and always take
  // image/svg+xml from the extension.
  if (!ends_with(request_path, ".svg")) {
    if (auto sniffed = sniff(bytes); sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return by_extension(request_path);
}

const PageEntry* PageStore::find(std::string_view path) const {
  // Linear scan with exact comparison; when a path appears twice, the first entry wins.
  for (const PageEntry& entry : m_entries) {
    if (path == entry.path) return &entry;
  }
  return nullptr;
}

std::optional<std::string> PageStore::lookup(std::string_view path) const {
  const PageEntry* entry = find(path);
  // Both a missing entry and a damaged stream give nothing.
  if (!entry) return std::nullopt;
  Result<std::string> bytes = brotli_decompress(entry->data, entry->size);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Result<ServedPage> PageStore::serve(std::string_view request_path) const {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  // A malformed escape makes the undecoded text be used as is.
  std::string path = percent_decode(raw).value_or(std::string(raw));
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  std::string key;
  size_t start = 0;
  // Joins the non-empty segments, each behind one "/": "/docs//guide/" becomes "docs//guide" and
  // then the key "/docs/guide".
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) key += "/" + path.substr(start, slash - start);
    start = slash + 1;
  }
  if (key.empty()) key = "/index.html";

  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    const PageEntry* entry = find(candidate);
    if (!entry) continue;
    Result<std::string> bytes = brotli_decompress(entry->data, entry->size);
    if (!bytes) return bytes.error();
    ServedPage served;
    served.path = candidate;
    // The type comes from the decoded request path, not from the candidate: "/guide" served as
    // "/guide.html" has no extension and falls back to text/html unless the bytes are sniffed.
    served.content_type = content_type_for(path, *bytes);
    served.bytes = std::move(*bytes);
    return served;
  }
  return make_error("The page " + std::string(request_path) + " was not found.");
}

}  // namespace qm::shell
