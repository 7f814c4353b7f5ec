// The demo match that qm_make_fixture writes reads cleanly through the
// session status, and its card cache and pictures cover its card keys.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>

#include "carddb/card_art.h"
#include "files/file_read.h"
#include "common/file_time.h"
#include "fixtures/temp_tree.h"
#include "sessions/screen_state.h"
#include "sessions/session_status.h"

namespace qm {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

int make_fixture(const std::string& args) {
  const std::string command = std::string(QM_MAKE_FIXTURE) + " " + args + " >/dev/null 2>&1";
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void collect_keys(const Json& value, std::set<std::string>& keys) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "key" && it->is_string()) keys.insert(it->get<std::string>());
      collect_keys(*it, keys);
    }
  } else if (value.is_array()) {
    for (const Json& item : value) collect_keys(item, keys);
  }
}

// Card keys (BaseKey_VariantSuffix) whose variant and base files both exist.
std::set<std::string> cache_keys(const fs::path& cache) {
  std::set<std::string> bases, keys;
  for (const auto& entry : fs::directory_iterator(cache / "CardBaseData")) {
    auto doc = parse_json_strict(*read_file_utf8(entry.path(), 1 << 20), {.duplicates = Duplicates::refuse});
    EXPECT_TRUE(doc) << entry.path();
    if (doc) bases.insert((*doc)["Key"].get<std::string>());
  }
  for (const auto& entry : fs::directory_iterator(cache / "CardVariantData")) {
    auto doc = parse_json_strict(*read_file_utf8(entry.path(), 1 << 20), {.duplicates = Duplicates::refuse});
    EXPECT_TRUE(doc) << entry.path();
    if (!doc) continue;
    const std::string base = (*doc)["BaseKey"].get<std::string>();
    if (bases.count(base)) keys.insert(base + "_" + (*doc)["VariantSuffix"].get<std::string>());
  }
  return keys;
}

void check_fixture(const fs::path& out, bool expect_pending) {
  const auto status = read_session_status(out / "sessions", {.now_ms = now_unix_ms()});
  ASSERT_FALSE(status.error) << *status.error;
  EXPECT_EQ(status.session_source, SessionSource::current);
  ASSERT_TRUE(status.state);
  EXPECT_EQ(status.pending.has_value(), expect_pending);
  ASSERT_TRUE(status.art);
  EXPECT_EQ(status.art->version.size(), 16u);
  const auto state = parse_json_strict(status.state_text);
  ASSERT_TRUE(state);
  ASSERT_EQ((*state)["players"].size(), 2u);

  std::set<std::string> keys;
  collect_keys(*state, keys);
  if (status.pending) collect_keys(*status.pending, keys);
  EXPECT_GE(keys.size(), 15u);
  const auto cached = cache_keys(out / "carddb");
  for (const auto& key : keys) EXPECT_TRUE(cached.count(key)) << key;

  const auto art = lookup_card_art(out / "cardart", {keys.begin(), keys.end()});
  EXPECT_GE(art.size(), keys.size() - 2);  // a few cards are drawn without a picture
  EXPECT_LT(art.size(), keys.size());

  auto manifest = parse_json_strict(*read_file_utf8(out / "carddb/Manifest/Version.json", 1 << 20),
                                    {.duplicates = Duplicates::refuse});
  ASSERT_TRUE(manifest);
  EXPECT_EQ((*manifest)["Entries"].size(), 2u);
}

TEST(Fixture, DemoMatchReadsCleanly) {
  TempTree tree;
  ASSERT_EQ(make_fixture((tree / "out").string()), 0);
  check_fixture(tree / "out", false);
  const auto status = read_session_status(tree / "out/sessions", {.now_ms = now_unix_ms()});
  EXPECT_EQ(read_screen_state(tree / "out/sessions", status, std::nullopt),
            (LiveFlags{false, ScreenKind::other}));  // the match has ended
  EXPECT_EQ(*status.state->find("ended"), Json(true));

  // Written again over its own output.
  ASSERT_EQ(make_fixture("--in-progress --loading " + (tree / "out").string()), 0);
  check_fixture(tree / "out", true);
  const auto live = read_session_status(tree / "out/sessions", {.now_ms = now_unix_ms()});
  EXPECT_EQ(read_screen_state(tree / "out/sessions", live, std::nullopt),
            (LiveFlags{true, ScreenKind::battle}));
}

TEST(Fixture, HostileMatchStillReadsCleanly) {
  TempTree tree;
  ASSERT_EQ(make_fixture("--hostile " + (tree / "out").string()), 0);
  check_fixture(tree / "out", false);
  const auto text = session_status_json(
      read_session_status(tree / "out/sessions", {.now_ms = now_unix_ms()}));
  EXPECT_NE(text.find("<img src=x onerror=alert(1)>"), std::string::npos);
  EXPECT_NE(text.find("</script>"), std::string::npos);
}

TEST(Fixture, RefusesAFolderItDidNotWrite) {
  TempTree tree;
  tree.write("data/sessions/current", "session_real");
  EXPECT_EQ(make_fixture((tree / "data").string()), 1);
  EXPECT_TRUE(fs::exists(tree / "data/sessions/current"));
  EXPECT_EQ(make_fixture(""), 2);
}

}  // namespace
}  // namespace qm
