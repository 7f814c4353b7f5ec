// Prints the transport script of a web view with window.chrome.webview, for
// the page test that runs it in a real browser:
//   qm_print_transport ORIGIN LABEL SECRET FACTS_JSON
#include <cstdio>
#include <string>

#include "shell/page_transport.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: qm_print_transport ORIGIN LABEL SECRET FACTS_JSON\n");
    return 2;
  }
  const std::string script = qm::shell::page_transport_script(
      argv[2], argv[3], argv[4], qm::shell::chrome_webview_channel(argv[1]));
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}
