#pragma once
// Helpers shared by the GTK shell's files; nothing outside src/shell/linux
// includes this header.

#include <glib.h>

#include <string>

namespace qm::shell {

// The message of a GError, freeing it; "unknown error" for none.
inline std::string gerror_text(GError* error) {
  if (!error) return "unknown error";
  std::string text = error->message ? error->message : "unknown error";
  g_error_free(error);
  return text;
}

}  // namespace qm::shell
