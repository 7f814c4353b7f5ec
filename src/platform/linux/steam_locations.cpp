#include "platform/steam_locations.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "platform/safe_files.h"

// Steam on Linux keeps what it writes to the Windows registry in
// ~/.steam/registry.vdf, a text file of nested "key" { ... } blocks and
// "key" "value" pairs:
//
//   "Registry" { "HKCU" { "Software" { "Valve" { "Steam" { "SteamPath" "/home/u/.local/share/Steam" ...
//
// Key names are matched without regard to ASCII case, as the registry does.

namespace qm::platform {
namespace {

constexpr size_t kMaxRegistryFileBytes = 8 * 1024 * 1024;

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return std::nullopt;
  return std::filesystem::path(home);
}

// Steam's file is read only when it is a regular file (a link is followed to
// one), and only up to the ceiling: a pipe or a device at the name is refused
// at once instead of holding up whoever asks where Steam is.
std::optional<std::string> read_small_text(const std::filesystem::path& path) {
  Result<std::string> text = read_regular_file(path, kMaxRegistryFileBytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

enum class TokenKind { text, open, close, end };

struct Token {
  TokenKind kind = TokenKind::end;
  std::string text;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : m_text(text) {}

  Token next() {
    for (;;) {
      while (m_pos < m_text.size() && is_space(m_text[m_pos])) ++m_pos;
      if (m_pos + 1 < m_text.size() && m_text[m_pos] == '/' && m_text[m_pos + 1] == '/') {
        while (m_pos < m_text.size() && m_text[m_pos] != '\n') ++m_pos;
        continue;
      }
      break;
    }
    if (m_pos >= m_text.size()) return {TokenKind::end, {}};
    const char c = m_text[m_pos];
    if (c == '{') {
      ++m_pos;
      return {TokenKind::open, {}};
    }
    if (c == '}') {
      ++m_pos;
      return {TokenKind::close, {}};
    }
    std::string out;
    if (c == '"') {
      ++m_pos;
      while (m_pos < m_text.size() && m_text[m_pos] != '"') {
        char ch = m_text[m_pos++];
        if (ch == '\\' && m_pos < m_text.size()) {
          const char esc = m_text[m_pos++];
          switch (esc) {
            case 'n': ch = '\n'; break;
            case 't': ch = '\t'; break;
            default: ch = esc; break;
          }
        }
        out.push_back(ch);
      }
      if (m_pos < m_text.size()) ++m_pos;  // closing quote
      return {TokenKind::text, out};
    }
    while (m_pos < m_text.size() && !is_space(m_text[m_pos]) && m_text[m_pos] != '{' &&
           m_text[m_pos] != '}' && m_text[m_pos] != '"') {
      out.push_back(m_text[m_pos++]);
    }
    return {TokenKind::text, out};
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  std::string_view m_text;
  size_t m_pos = 0;
};

// Skips the rest of a block whose opening brace was just read.
bool skip_block(Tokenizer& tokens) {
  int depth = 1;
  while (depth > 0) {
    const Token t = tokens.next();
    if (t.kind == TokenKind::end) return false;
    if (t.kind == TokenKind::open) ++depth;
    if (t.kind == TokenKind::close) --depth;
  }
  return true;
}

// Looks up the value at `path` (block names, then the value name last) in
// the file's text. The last matching value wins, as Steam rewrites keys.
std::optional<std::string> lookup(std::string_view text, const std::vector<std::string>& path) {
  Tokenizer tokens(text);
  std::optional<std::string> found;
  size_t matched = 0;      // how many leading path parts the open blocks match
  size_t depth = 0;        // open blocks
  for (;;) {
    const Token key = tokens.next();
    if (key.kind == TokenKind::end) return found;
    if (key.kind == TokenKind::close) {
      if (depth == 0) return found;
      if (matched == depth) --matched;
      --depth;
      continue;
    }
    if (key.kind != TokenKind::text) return found;
    const Token value = tokens.next();
    if (value.kind == TokenKind::open) {
      if (matched == depth && matched + 1 < path.size() && iequals_ascii(key.text, path[matched])) {
        ++matched;
        ++depth;
      } else if (!skip_block(tokens)) {
        return found;
      }
      continue;
    }
    if (value.kind != TokenKind::text) return found;
    if (matched == depth && matched + 1 == path.size() && iequals_ascii(key.text, path.back())) {
      found = value.text;
    }
  }
}

}  // namespace

std::optional<std::string> steam_user_path() {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  const auto text = read_small_text(*home / ".steam" / "registry.vdf");
  if (!text) return std::nullopt;
  return lookup(*text, {"Registry", "HKCU", "Software", "Valve", "Steam", "SteamPath"});
}

std::optional<std::string> steam_machine_install_path() {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  for (const char* name : {"root", "steam"}) {
    std::error_code ec;
    const auto link = *home / ".steam" / name;
    const auto resolved = std::filesystem::canonical(link, ec);
    if (!ec && std::filesystem::is_directory(resolved, ec)) return resolved.string();
  }
  return std::nullopt;
}

}  // namespace qm::platform
