/*
 * Tests for the BepInEx archive code: the SHA-256 hex helper, the pinned archive source,
 * fetch_archive and extract_verified_zip. fetch_archive downloads from a local HTTPS fixture into
 * a cache folder and reuses a cached file whose digest still matches. extract_verified_zip checks
 * the digest again before it unpacks. The FetchArchive fixture serves a generated zip at the
 * pinned path. The ExtractZip fixture builds zips with the zip_maker helpers and checks how entry
 * names are cleaned, how links and size ceilings are handled, and what happens with a second end
 * record. Failing cases check the exact message and also that nothing was written.
 */
#include "setup/bepinex_archive.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <random>

#include "setup/https_fixture.h"
#include "test_support/user_folders.h"
#include "setup/zip_maker.h"
#include "test_support/links.h"
#include "test_support/env.h"
#include "test_support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::EntryKind;
using test::read_all;
using test::tree;
using test::write_all;
using test::ZipEntry;

// The URL path with the '+' of the version escaped as %2B. kCacheName below is the same file name
// with the '+' unescaped, and bepinex_cache_file_name must produce it from the URL.
constexpr const char* kPinnedPath =
    "/projects/bepinex_be/791/BepInEx-Unity.IL2CPP-win-x64-6.0.0-be.791%2Bb782da4.zip";
constexpr const char* kCacheName = "BepInEx-Unity.IL2CPP-win-x64-6.0.0-be.791+b782da4.zip";

TEST(BepinexSha256, HexOfKnownVectors) {
  // These are the standard SHA-256 test vectors for the empty string and "abc", so the helper is
  // checked against fixed lowercase hex output.
  EXPECT_EQ(bepinex_sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(bepinex_sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PinnedArchive, AddressCacheNameAndPrivateCacheFolder) {
  test::TempDir t;
  // The cache home points at a folder that does not exist yet, so the check further down can show
  // that building the source creates nothing on disk.
  test::set_env("XDG_CACHE_HOME", (t.path() / "cache").string());
  const test::UserFolders folders(t.path());
  // Skips when UserFolders cannot map the user folders into the temporary directory.
  if (!folders.ok()) GTEST_SKIP() << test::kUserFoldersNotMapped;
  const ArchiveSource pinned = pinned_archive_source();
  EXPECT_EQ(pinned.url, PINNED_BEPINEX_URL);
  // rfind with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(pinned.url.rfind("https://", 0), 0u);
  EXPECT_NE(pinned.url.find(kPinnedPath), std::string::npos);
  EXPECT_EQ(bepinex_cache_file_name(pinned.url), kCacheName);
  // A SHA-256 digest is 32 bytes, which is 64 hex digits.
  EXPECT_EQ(std::string(PINNED_BEPINEX_SHA256).size(), 64u);
  EXPECT_EQ(pinned.timeout, std::chrono::seconds(180));
  // The cache folder is made when an archive is fetched, not before: a start
  // of the program that fetches nothing leaves no folder behind.
#ifdef _WIN32
  EXPECT_FALSE(fs::exists(folders.data_home() / "Quillmark"));
#else
  EXPECT_FALSE(fs::exists(t.path() / "cache"));
#endif
  // The pinned source has no fixed cache_dir. The folder comes only from the cache_folder
  // callback, which creates it on the call two lines below.
  EXPECT_FALSE(pinned.cache_dir.has_value());
  ASSERT_TRUE(pinned.cache_folder);
  const auto cache = pinned.cache_folder();
  ASSERT_TRUE(cache.has_value());
#ifdef _WIN32
  // In the data folder, made with an access list of the user alone.
  EXPECT_EQ(cache->parent_path(), folders.data_home() / "Quillmark");
  EXPECT_TRUE(fs::is_directory(*cache));
#else
  EXPECT_EQ(cache->parent_path(), t.path() / "cache");
  struct stat st {};
  ASSERT_EQ(lstat(cache->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the permission bits are compared, and 0700 gives the owner alone access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

// A zip of a bit over 9 MiB served at the pinned path of a local HTTPS server.
class FetchArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.failure();
    // 9.5 MiB of pseudo-random bytes is about 9.96 MB. The download therefore crosses the 4 MB and
    // 8 MB progress lines but not a 12 MB one, which is why exactly two "downloaded" lines are
    // expected.
    std::string blob(9 * 1024 * 1024 + 512 * 1024, '\0');
    // A fixed seed gives the same blob on every run, and so the same archive digest.
    std::mt19937 random(7);
    for (char& c : blob) c = static_cast<char>(random());
    const fs::path served = server.root() / "projects/bepinex_be/791" /
                            "BepInEx-Unity.IL2CPP-win-x64-6.0.0-be.791%2Bb782da4.zip";
    fs::create_directories(served.parent_path());
    test::write_zip(served, {{"BepInEx/", ""},
                             {"BepInEx/core/BepInEx.Unity.IL2CPP.dll", "core"},
                             {"winhttp.dll", "proxy"},
                             {"BepInEx/blob.bin", blob, EntryKind::file, true}});
    archive = read_all(served);
    fs::create_directories(t.path() / "cache");
    // owner_all matches the 0700 mode that the real cache folder gets.
    fs::permissions(t.path() / "cache", fs::perms::owner_all);
    source.url = server.url(kPinnedPath);
    // The expected digest is computed from the bytes being served, so verification passes unless a
    // case changes it.
    source.sha256 = bepinex_sha256_hex(archive);
    source.cache_dir = t.path() / "cache";
    // Makes the client trust the fixture's certificate. The "untrusted" case clears this field to
    // see the handshake fail.
    source.test_ca_file = server.ca_file();
    source.timeout = std::chrono::seconds(60);
  }
  fs::path cache_file() const { return t.path() / "cache" / kCacheName; }
  Result<fs::path> fetch() {
    // Cleared on each call, so a test only sees the progress lines of its latest fetch.
    lines.clear();
    return fetch_archive(source, [this](const std::string& line) { lines.push_back(line); });
  }

  test::TempDir t;
  test::HttpsFixture server{t.path()};
  std::string archive;
  ArchiveSource source;
  std::vector<std::string> lines;
};

TEST_F(FetchArchive, TheCacheFolderIsAskedForOnlyWhenAnArchiveIsFetched) {
  int asked = 0;
  // Without cache_dir, fetch has to ask the callback, and the counter records how often it does.
  source.cache_dir.reset();
  source.cache_folder = [&] {
    ++asked;
    return std::optional<fs::path>(t.path() / "cache");
  };
  const auto fetched = fetch();
  ASSERT_TRUE(fetched.has_value()) << fetched.message();
  EXPECT_EQ(*fetched, cache_file());
  EXPECT_EQ(read_all(cache_file()), archive);
  // The callback runs exactly once for a fetch that downloads.
  EXPECT_EQ(asked, 1);
}

TEST_F(FetchArchive, DownloadsOnceThenUsesTheCacheAndExtracts) {
  const auto first = fetch();
  ASSERT_TRUE(first.has_value()) << first.message();
  EXPECT_EQ(*first, cache_file());
  EXPECT_EQ(lines, (std::vector<std::string>{"downloading BepInEx 6.0.0-be.791\u2026",
                                             "downloaded 4 MB\u2026", "downloaded 8 MB\u2026"}));
  // The server logs each request line. A single GET means there was no retry and no second
  // request.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], std::string("GET ") + kPinnedPath + " HTTP/1.1");
  EXPECT_EQ(read_all(cache_file()), archive);
#ifndef _WIN32
  // The cached archive is readable and writable by its owner only.
  EXPECT_EQ(fs::status(cache_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif

  const auto second = fetch();
  ASSERT_TRUE(second.has_value()) << second.message();
  // The second fetch reports a cache hit and sends nothing, as the unchanged request count shows.
  EXPECT_EQ(lines, std::vector<std::string>{std::string("using the cached ") + kCacheName});
  EXPECT_EQ(server.requests().size(), 1u);

  const fs::path game = t.path() / "game";
  fs::create_directories(game);
  // Extraction verifies the cached file's digest again before it writes anything to the game
  // folder.
  const auto count = extract_verified_zip(*second, game, source.sha256);
  ASSERT_TRUE(count.has_value()) << count.message();
  // Three entries are files. The "BepInEx/" directory entry is not counted.
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(read_all(game / "BepInEx/core/BepInEx.Unity.IL2CPP.dll"), "core");
  EXPECT_EQ(fs::file_size(game / "BepInEx/blob.bin"), 9u * 1024 * 1024 + 512 * 1024);
}

TEST_F(FetchArchive, CacheThatDoesNotMatchIsDownloadedAgain) {
  // Bytes that do not match the pinned digest sit at the cache name, so fetch must download again
  // and overwrite them.
  write_all(cache_file(), "an older or damaged archive");
  const auto r = fetch();
  ASSERT_TRUE(r.has_value()) << r.message();
  EXPECT_EQ(lines.front(), "downloading BepInEx 6.0.0-be.791\u2026");
  EXPECT_EQ(read_all(cache_file()), archive);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(FetchArchive, LinkAtTheCacheNameIsReplacedNotFollowed) {
  fs::create_directories(t.path() / "elsewhere");
  write_all(t.path() / "elsewhere" / "victim", "keep me");
  // A link at the cache name points at a file outside the cache. Writing through it would change
  // that file's contents.
  QM_NEED_LINK(test::make_link(cache_file(), t.path() / "elsewhere" / "victim"));
  const auto r = fetch();
  ASSERT_TRUE(r.has_value()) << r.message();
  EXPECT_EQ(read_all(t.path() / "elsewhere" / "victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(cache_file()));
  EXPECT_EQ(read_all(cache_file()), archive);
}

TEST_F(FetchArchive, FailuresWriteNothingToTheCache) {
  const std::string digest = bepinex_sha256_hex(archive);
  struct Case {
    const char* label;
    std::function<void(ArchiveSource&)> change;
    // Each case changes one field of the fixture's source: the URL, the digest, max_bytes, the CA
    // file, the timeout or the cache folder.
    std::string expected;  // whole sentence, or its start when ending in "*"
  };
  const std::vector<Case> cases = {
      {"404", [&](ArchiveSource& s) { s.url = server.url("/missing%2B.zip"); },
       "The download failed: the server answered with status 404"},
      {"digest", [](ArchiveSource& s) { s.sha256 = std::string(64, 'a'); },
       "The BepInEx download did not match the pinned hash (got " + digest + ")."},
      {"ceiling", [](ArchiveSource& s) { s.max_bytes = 1024 * 1024; },
       "The download failed: the response body is larger than 1048576 bytes"},
      {"untrusted", [](ArchiveSource& s) { s.test_ca_file.clear(); },
       "The download failed: SSL certificate problem*"},
      {"stall", [&](ArchiveSource& s) {
         // A path on which the fixture does not finish its answer. The 1.5 s timeout makes the
         // fetch give up, and the message's tail comes from the transport.
         s.url = server.url("/stall");
         s.timeout = std::chrono::milliseconds(1500);
       },
       "The download failed: *"},
      {"no cache folder", [](ArchiveSource& s) { s.cache_dir.reset(); },
       "The download cache folder is not available."},
      {"the cache folder cannot be made",
       [](ArchiveSource& s) {
         s.cache_dir.reset();
         // The callback reports that no folder could be made. The message matches the case where
         // no folder is given at all.
         s.cache_folder = [] { return std::optional<fs::path>{}; };
       },
       "The download cache folder is not available."},
  };
  for (const Case& c : cases) {
    // Wine's TLS accepts any certificate when the system's own check is
    // asked for, where Windows refuses the test CA's.
    if (test::running_under_wine() && std::string(c.label) == "untrusted") continue;
    // The source is restored before any assertion can return, so each case starts from the
    // fixture's working source.
    ArchiveSource saved = source;
    c.change(source);
    const auto r = fetch();
    source = saved;
    ASSERT_FALSE(r.has_value()) << c.label;
    // A trailing '*' makes this a prefix match, used where the rest of the message is library
    // text.
    if (c.expected.back() == '*') {
      EXPECT_EQ(r.message().rfind(c.expected.substr(0, c.expected.size() - 1), 0), 0u)
          << c.label << ": " << r.message();
    } else {
      EXPECT_EQ(r.message(), c.expected) << c.label;
    }
    // The cache stays empty after every failure, with no partial file and no temporary file.
    EXPECT_TRUE(tree(t.path() / "cache").empty()) << c.label;
  }
}

TEST(CheckedEntryParts, OneRuleForEverySeparator) {
  using Parts = std::vector<std::string>;
  struct Case {
    std::string name;
    std::optional<Parts> parts;
  };
  // Both '/' and '\' split a name. Empty and "." parts are dropped, and ".." removes the previous
  // part. A name is refused when ".." climbs above the start, or when it is rooted, a share, has a
  // drive prefix, or holds a colon or a NUL. "a/.." yields an empty list, not a refusal.
  const Case cases[] = {
      {"BepInEx/core/x.dll", Parts{"BepInEx", "core", "x.dll"}},
      {"BepInEx\\core\\x.dll", Parts{"BepInEx", "core", "x.dll"}},
      {"a/./b", Parts{"a", "b"}},
      {"a/../b", Parts{"b"}},
      {"a//b/", Parts{"a", "b"}},
      {"BepInEx/", Parts{"BepInEx"}},
      {"a/..", Parts{}},
      {"../x", std::nullopt},
      {"..\\x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      {"./../x", std::nullopt},
      {"/x", std::nullopt},
      {"\\x", std::nullopt},
      {"//srv/share/x", std::nullopt},
      {"\\\\srv\\share\\x", std::nullopt},
      {"\\\\?\\C:\\x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"c:/x", std::nullopt},
      {"a/file.txt:stream", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  // The entry name is streamed with each failure, so the failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(checked_entry_parts(c.name), c.parts) << c.name;
}

class ExtractZip : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game());
    fs::create_directories(outside());
  }
  fs::path game() const { return t.path() / "game"; }
  fs::path outside() const { return t.path() / "outside"; }
  fs::path zip() const { return t.path() / "archive.zip"; }
  // The digest is taken from the zip as it is now, so verification passes. The limit is the
  // per-entry ceiling, and its default is the production one.
  Result<uint32_t> extract(size_t limit = kZipEntryMaxBytes) {
    return extract_verified_zip(zip(), game(), bepinex_sha256_hex(read_all(zip())), limit);
  }
  test::TempDir t;
};

TEST_F(ExtractZip, WritesFilesFromCheckedNamesAndCountsOnlyFiles) {
  // "../outside/skipped" climbs out of the folder. It is skipped rather than failing the whole
  // extraction.
  test::write_zip(zip(), {{"BepInEx/", ""},
                          {"a/./b", "ab"},
                          {"a/../b", "b"},
                          {"a\\b.dll", "backslash"},
                          {"deep/er/f", "deep"},
                          {"x.txt", "new"},
                          {"../outside/skipped", "no"}});
  test::write_all(game() / "x.txt", "old");
  test::write_all(game() / "keep.txt", "mine");
  const auto count = extract();
  ASSERT_TRUE(count.has_value()) << count.message();
  // Five files: "a/./b" becomes a/b, "a/../b" becomes b, "a\b.dll" becomes a/b.dll, plus deep/er/f
  // and x.txt. The folder entry and the skipped entry are not counted.
  EXPECT_EQ(*count, 5u);
  EXPECT_EQ(tree(game()), (std::vector<std::string>{"BepInEx", "a", "a/b", "a/b.dll", "b", "deep",
                                                    "deep/er", "deep/er/f", "keep.txt", "x.txt"}));
  EXPECT_EQ(read_all(game() / "a/b"), "ab");
  EXPECT_EQ(read_all(game() / "b"), "b");
  // An existing file at an entry's name is overwritten, while files that no entry names are left
  // alone.
  EXPECT_EQ(read_all(game() / "x.txt"), "new");
  EXPECT_EQ(read_all(game() / "keep.txt"), "mine");
  EXPECT_TRUE(tree(outside()).empty());
}

TEST_F(ExtractZip, HostileArchivesWriteNothingOutsideTheGameFolder) {
  struct Case {
    const char* label;
    std::vector<ZipEntry> entries;
    std::string error;            // empty: the extraction succeeds
    std::vector<std::string> in_game;
    std::pair<std::string, std::string> patch = {};
  };
  // 4096 bytes is over the 1024-byte per-entry limit passed further down, which the "oversized"
  // case relies on.
  const std::string big(4096, 'z');
  // An empty error means refused names are skipped and the count is 0. The "*" error accepts any
  // failure message. The patch pair swaps bytes in the written zip, for example a NUL put into a
  // stored name or one changed content byte that breaks the CRC.
  const std::vector<Case> cases = {
      {"slash traversal", {{"../outside/x", "x"}, {"a/../../outside/y", "y"}}, "", {}},
      {"backslash traversal", {{"..\\outside\\x", "x"}, {"a\\..\\..\\outside\\y", "y"}}, "", {}},
      {"absolute", {{"/x", "x"}, {"\\x", "x"}, {(outside() / "abs").string(), "x"}}, "", {}},
      {"drive and share", {{"C:\\x", "x"}, {"C:x", "x"}, {"\\\\srv\\share\\x", "x"}, {"//srv/x", "x"}},
       "", {}},
      {"nul in name", {{"evil@.dll", "x"}}, "", {}, {"evil@", std::string("evil\0", 5)}},
      {"link entry",
       {{"link", "../outside", EntryKind::symlink}, {"link/pwned.txt", "x"}},
       "*", {"link"}},
      {"encrypted", {{"secret.dll", "x", EntryKind::encrypted}}, "The BepInEx archive entry secret.dll could not be unpacked: Encryption method not "
       "supported.",
       {}},
      {"unsupported method", {{"packed.dll", big, EntryKind::unsupported_method}},
       "The BepInEx archive entry packed.dll could not be unpacked: Compression method not "
       "supported.",
       {}},
      {"oversized", {{"huge.bin", big}}, "The BepInEx archive entry huge.bin is larger than 1024 bytes.", {}},
      {"damaged", {{"crc.dll", "CORRUPT-ME-PLEASE", EntryKind::file, true}}, "The BepInEx archive entry crc.dll could not be unpacked: CRC error.", {},
       {"CORRUPT-ME-PLEASE", "CORRUPT-ME-PLEASf"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(game());
    fs::create_directories(game());
    test::write_zip(zip(), c.entries);
    // The patch is applied only when the case gives one.
    if (!c.patch.first.empty()) test::patch_file(zip(), c.patch.first, c.patch.second);
    const auto r = extract(1024);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.label << ": " << r.message();
      EXPECT_EQ(*r, 0u) << c.label;
    } else {
      ASSERT_FALSE(r.has_value()) << c.label;
      if (c.error != "*") {
        EXPECT_EQ(r.message(), c.error) << c.label;
      }
    }
    EXPECT_EQ(tree(game()), c.in_game) << c.label;
    EXPECT_TRUE(tree(outside()).empty()) << c.label;
    // The temporary folder still holds exactly three entries: game, outside and archive.zip.
    // Nothing was created next to them.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), {}), 3) << c.label;
  }
  // The link entry became a plain file holding the link's text.
  EXPECT_FALSE(fs::is_symlink(game() / "link"));
}

// Links that already stand in the game folder, at a folder on an entry's way
// or at its final name: nothing is written through them, and a link at the
// game folder's own name is followed (that folder is the caller's choice).
TEST_F(ExtractZip, LinksStandingInTheGameFolderAreNotWrittenThrough) {
  // Each case places its links first, then checks that the folder "outside" and game/elsewhere
  // keep only what the loop put there.
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> links;  // in the game folder -> target
    std::vector<ZipEntry> entries;
    std::string error;  // empty: the extraction succeeds
  };
  const std::string entry_text = "The BepInEx archive entry ";
  const std::vector<Case> cases = {
      {"the top folder a link outside",
       {{"BepInEx", "outside"}},
       {{"BepInEx/", ""}, {"BepInEx/core/a.dll", "a"}, {"BepInEx/plugins/", ""}},
       entry_text + "BepInEx/ could not be written: BepInEx is a link, which is not followed."},
      {"a file entry below a linked top folder",
       {{"BepInEx", "outside"}},
       {{"BepInEx/core/a.dll", "a"}, {"BepInEx/b.dll", "b"}},
       entry_text + "BepInEx/core/a.dll could not be written: BepInEx is a link, which is not "
                    "followed."},
      {"a folder below the top one a link outside",
       {{"BepInEx/core", "outside"}},
       {{"BepInEx/core/a.dll", "a"}},
       entry_text + "BepInEx/core/a.dll could not be written: BepInEx/core is a link, which is "
                    "not followed."},
      {"a folder entry naming a linked folder",
       {{"BepInEx/config", "outside"}},
       {{"BepInEx/config/", ""}},
       entry_text + "BepInEx/config/ could not be written: BepInEx/config is a link, which is "
                    "not followed."},
      {"a link to a folder inside the game folder",
       {{"BepInEx/core", "game/elsewhere"}},
       {{"BepInEx/core/a.dll", "a"}},
       entry_text + "BepInEx/core/a.dll could not be written: BepInEx/core is a link, which is "
                    "not followed."},
      {"a link at a file's own name is replaced",
       {{"BepInEx/victim.txt", "outside/victim.txt"}, {"BepInEx/dir", "outside"}},
       {{"BepInEx/victim.txt", "new"}, {"BepInEx/dir", "a file now"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(game());
    fs::remove_all(outside());
    fs::create_directories(outside());
    fs::create_directories(game() / "BepInEx");
    fs::create_directories(game() / "elsewhere");
    test::write_all(outside() / "victim.txt", "kept");
    // The folder with that name is removed first, since BepInEx was created just above, so that
    // the link can take the name.
    for (const auto& [name, target] : c.links) {
      fs::remove(game() / name);
      QM_NEED_LINK(test::make_link(game() / name, t.path() / target));
    }
    test::write_zip(zip(), c.entries);
    const auto r = extract();
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.message();
      // On success, every entry is counted, because each one is a file.
      EXPECT_EQ(*r, c.entries.size());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.message(), c.error);
    }
    EXPECT_EQ(tree(outside()), std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(read_all(outside() / "victim.txt"), "kept");
    EXPECT_TRUE(tree(game() / "elsewhere").empty());
  }
  // From the last case: links at file names were replaced by regular files, and the file they
  // pointed at outside still reads "kept".
  EXPECT_EQ(read_all(game() / "BepInEx/victim.txt"), "new");
  EXPECT_FALSE(fs::is_symlink(game() / "BepInEx/dir"));

  // The game folder reached through a link of its own.
  fs::remove_all(game());
  fs::create_directories(game());
  // The game folder itself is reached through a link. That link is followed, so the entry lands in
  // the real game folder.
  QM_NEED_LINK(test::make_link(t.path() / "game-link", game()));
  test::write_zip(zip(), {{"BepInEx/core/a.dll", "a"}});
  const auto r = extract_verified_zip(zip(), t.path() / "game-link",
                                      bepinex_sha256_hex(read_all(zip())));
  ASSERT_TRUE(r.has_value()) << r.message();
  EXPECT_EQ(read_all(game() / "BepInEx/core/a.dll"), "a");
  fs::remove(t.path() / "game-link");
}

// Reads width bytes at the offset as a little-endian number. The cast to unsigned char stops a
// byte of 0x80 or more from sign-extending. For example, the bytes 50 4b give 0x4b50.
uint64_t le_at(const std::string& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// The inverse of le_at: writes the low width bytes of value, least significant byte first.
void put_le(std::string& bytes, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// An archive whose comment holds a second, fake end record and a directory
// naming "evilx.dll" where the real directory names "evil\0.dll". The reader
// takes the real one, a backward search for the end record the fake one.
TEST_F(ExtractZip, SecondEndRecordInTheCommentIsRefused) {
  // The name is written with '@' and then patched to a NUL byte in the zip's raw bytes.
  test::write_zip(zip(), {{"evil@.dll", "x"}, {"ok.txt", "fine"}});
  test::patch_file(zip(), "evil@", std::string("evil\0", 5));
  std::string bytes = read_all(zip());
  // With an empty comment, the 22-byte end record is the last thing in the file.
  const size_t end = bytes.size() - 22;
  ASSERT_EQ(le_at(bytes, end, 4), 0x06054b50u);
  // Offset 16 in the end record holds the directory's start and offset 12 holds its size. Both are
  // 4 bytes.
  const size_t directory = le_at(bytes, end + 16, 4);
  const size_t directory_size = le_at(bytes, end + 12, 4);
  std::string fake_directory = bytes.substr(directory, directory_size);
  // The fake copy names "evilx.dll" in place of the NUL name.
  fake_directory.replace(fake_directory.find(std::string("evil\0", 5)), 5, "evilx");
  std::string fake_end = bytes.substr(end, 22);
  // The fake end record says its directory begins right after the real end record, which is where
  // the comment starts.
  put_le(fake_end, 16, end + 22, 4);  // the fake directory starts the comment
  const std::string comment = fake_directory + fake_end;
  // The comment length is the 2-byte field at offset 20, set here so the real record covers the
  // appended bytes.
  put_le(bytes, end + 20, comment.size(), 2);
  write_all(zip(), bytes + comment);

  const auto r = extract();
  ASSERT_FALSE(r.has_value());
  // The archive is refused outright rather than read through either record, and the game folder
  // stays empty.
  EXPECT_EQ(r.message(), "The BepInEx archive holds more than one end of its central directory.");
  EXPECT_TRUE(tree(game()).empty());
}

// Sixteen entries of 63 MiB each: every one is below the entry ceiling, but
// together they pass the archive's; nothing is written.
TEST_F(ExtractZip, TotalUnpackedSizeHasACeiling) {
  // 16 × 63 MiB is 1008 MiB unpacked.
  const std::string zeros(63u * 1024 * 1024, '\0');
  int error = 0;
  zip_t* za = zip_open(zip().string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(za, nullptr);
  for (int i = 0; i < 16; ++i) {
    // The last argument 0 tells libzip not to free the buffer. All 16 sources share zeros, which
    // lives until after zip_close.
    zip_source_t* src = zip_source_buffer(za, zeros.data(), zeros.size(), 0);
    ASSERT_GE(zip_file_add(za, ("BepInEx/part" + std::to_string(i) + ".bin").c_str(), src, 0), 0);
  }
  ASSERT_EQ(zip_close(za), 0);
  // Zeros compress to almost nothing, so the archive is small. The ceiling is therefore on
  // unpacked size, not on the archive's size.
  ASSERT_LT(fs::file_size(zip()), 2u * 1024 * 1024);

  const auto r = extract();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.message(), "The BepInEx archive unpacks to more than " +
                             std::to_string(kZipTotalMaxBytes) + " bytes.");
  // Nothing was written, so the total is checked before any entry is unpacked.
  EXPECT_TRUE(tree(game()).empty());
}

TEST_F(ExtractZip, WriteFailureNamesTheEntry) {
  test::write_zip(zip(), {{"BepInEx/core/x.dll", "x"}});
  // A file with the folder's name makes creating BepInEx/core fail.
  test::write_all(game() / "BepInEx", "a file where the folder should be");
  const auto r = extract();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.message().rfind("The BepInEx archive entry BepInEx/core/x.dll could not be written: ", 0),
            0u)
      << r.message();
  // The system's message is placed inside the sentence, which still ends with a period.
  EXPECT_EQ(r.message().back(), '.');
}

TEST_F(ExtractZip, TheDigestIsCheckedOnTheBytesThatAreUnpacked) {
  test::write_zip(zip(), {{"BepInEx/core/x.dll", "x"}});
  const std::string digest = bepinex_sha256_hex(read_all(zip()));
  // The digest is all zeros, which cannot match. The message gives the digest the file actually
  // has.
  const auto wrong = extract_verified_zip(zip(), game(), std::string(64, '0'));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.message(),
            "The BepInEx archive did not match the pinned hash (got " + digest + ").");
  EXPECT_TRUE(tree(game()).empty());

  // The program's own entry point checks the built-in digest, which this
  // archive does not have.
  EXPECT_FALSE(extract_bepinex_zip(zip(), game()).has_value());
  EXPECT_TRUE(tree(game()).empty());

  write_all(zip(), "not a zip at all");
  const auto garbage = extract();
  ASSERT_FALSE(garbage.has_value());
  // A file that exists but is not a zip fails at reading, with libzip's own message text.
  EXPECT_EQ(garbage.message(), "The BepInEx archive could not be read: Not a zip archive.");

  // A missing file fails before any zip reading, and the message is the operating system's text
  // followed by error code 2.
  const auto missing = extract_verified_zip(t.path() / "none.zip", game(), digest);
  ASSERT_FALSE(missing.has_value());
  // The system's own words for the missing file, then its code.
  const std::string code = " (os error 2)";
  ASSERT_GT(missing.message().size(), code.size());
  EXPECT_EQ(missing.message().substr(missing.message().size() - code.size()), code);
#ifndef _WIN32
  EXPECT_EQ(missing.message(), "No such file or directory (os error 2)");
#endif
}

}  // namespace
}  // namespace qm
