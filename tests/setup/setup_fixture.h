/*
 * Builds, in one temporary folder, a game folder with a stub executable, a payload folder with the
 * two plugin assemblies and version.txt, and a zip served at kArchivePath by a local HTTPS server.
 * It then fills the archive source with that URL, the digest of the served bytes, a cache folder
 * and the server's CA file. Members are built in declaration order, so t exists before the other
 * members use its path. When the server fails to start, the constructor stops after the local
 * files and leaves archive unset.
 */
#pragma once
// A game folder, a payload folder and the pinned archive on a local HTTPS
// server, in one temporary folder; the data and runtime folders point into it
// (folders.ok() says whether they could be).

#include <cstdlib>
#include <filesystem>
#include <string>

#include "setup/bepinex_archive.h"
#include "setup/https_fixture.h"
#include "test_support/user_folders.h"
#include "setup/zip_maker.h"
#include "test_support/env.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace qm::test {

inline constexpr const char* kArchivePath =
    "/projects/bepinex_be/791/BepInEx-Unity.IL2CPP-win-x64-6.0.0-be.791%2Bb782da4.zip";

class SetupFixture {
 public:
  SetupFixture() : server(t.path() / "server") {
    unset_env("CORVANE_GAME_DIR");
    write_file(game / "CorvaneTCG.exe", "game");
    write_file(payload / "Quillmark.Plugin.dll", "plugin-1");
    write_file(payload / "CorvaneDeckTracker.Core.dll", "core-1");
    write_file(payload / "version.txt", "1.2.3\n");
    if (!server.ok()) return;
    // The leading slash is dropped because joining an absolute path would replace the server root
    // rather than extend it.
    const std::filesystem::path served = server.root() / std::string(kArchivePath).substr(1);
    std::filesystem::create_directories(served.parent_path());
    write_zip(served, {{"BepInEx/", ""},
                       {"BepInEx/core/BepInEx.Unity.IL2CPP.dll", "loader"},
                       {"BepInEx/core/x.dll", "x"},
                       {"winhttp.dll", "proxy"}});
    archive.url = server.url(kArchivePath);
    // The digest is taken from the bytes just written, so the pin matches whatever write_zip
    // produced.
    archive.sha256 = bepinex_sha256_hex(read_all(served));
    archive.cache_dir = t.path() / "cache";
    std::filesystem::create_directories(*archive.cache_dir);
    std::filesystem::permissions(*archive.cache_dir, std::filesystem::perms::owner_all);
    archive.test_ca_file = server.ca_file();
    archive.timeout = std::chrono::seconds(30);
  }

  TempDir t;
  UserFolders folders{t.path()};
  std::filesystem::path game = t.path() / "lib/steamapps/common/Corvane TCG";
  std::filesystem::path payload = t.path() / "app/plugin";
  HttpsFixture server;
  ArchiveSource archive;
};

}  // namespace qm::test
