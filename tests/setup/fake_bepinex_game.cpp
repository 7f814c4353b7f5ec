// A stand-in for the game with BepInEx in it, for the setup's whole-program
// test. Started in the game folder, it reads the folder as BepInEx would and
// writes the log lines the setup watches for, a tenth of a second apart:
//
//   no loader (BepInEx/core/BepInEx.Unity.IL2CPP.dll)  writes nothing
//   log settings not both off                          writes ErrorLog.log
//   no BepInEx/interop/Quarl.dll                       generates the interop
//                                                      assemblies
//   otherwise                                          loads the plugin and
//                                                      reports its hooks
//
// Then it idles until it is ended, or 60 seconds pass.

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void line(const std::string& text) {
  fs::create_directories("BepInEx");
  std::ofstream("BepInEx/LogOutput.log", std::ios::app | std::ios::binary) << text << "\r\n";
  std::this_thread::sleep_for(100ms);
}

std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

}  // namespace

int main() {
  const auto end = std::chrono::steady_clock::now() + 60s;
  if (fs::is_regular_file("BepInEx/core/BepInEx.Unity.IL2CPP.dll")) {
    line("[Message:   BepInEx] BepInEx 6.0.0-be.791 - CorvaneTCG (Preloader)");
    const std::string cfg = read("BepInEx/config/BepInEx.cfg");
    if (cfg.find("UnityLogListening = false") == std::string::npos ||
        cfg.find("Enabled = false") == std::string::npos) {
      std::ofstream("BepInEx/ErrorLog.log") << "config not applied\n";
    } else if (!fs::is_regular_file("BepInEx/interop/Quarl.dll")) {
      line("[Message: Il2CppInteropManager] Generating interop assemblies");
      fs::create_directories("BepInEx/interop");
      for (const char* name : {"Quarl.dll", "Il2Cppmscorlib.dll", "UnityEngine.CoreModule.dll"}) {
        std::ofstream(fs::path("BepInEx/interop") / name) << name;
      }
      line("[Message:   BepInEx] Chainloader startup complete");
    } else {
      const std::string version = trimmed(read("BepInEx/plugins/Quillmark/version.txt"));
      line("[Info   :   BepInEx] Loading [Corvane Deck Tracker " + version + "]");
      line("[Info   :Quillmark] Hooks installed: 7");
      line("[Message:   BepInEx] Chainloader startup complete");
    }
  }
  while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  return 0;
}
