#include "app_core/app_state.h"

namespace qm {
namespace {
bool g_advanced = false;
std::atomic<uint8_t> g_overlays_forced{0};
}  // namespace

const char* root_source_text(RootSource source) {
  switch (source) {
    case RootSource::override_:
      return "override";
    case RootSource::detected:
      return "detected";
    case RootSource::none:
      break;
  }
  return "none";
}

bool advanced_mode() { return g_advanced; }
void set_advanced_mode(bool on) { g_advanced = on; }

bool overlays_forced() { return g_overlays_forced.load() != 0; }
void toggle_overlays_forced() { g_overlays_forced.fetch_xor(1); }

}  // namespace qm
