#include "update/update_state.h"

#include <gtest/gtest.h>

#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace qm::update {
namespace {

TEST(UpdateSwitches, EnvironmentAndMarker) {
  test::TempDir dir;
  const auto own = dir.path();
  struct Row {
    std::optional<std::string> update;
    bool enabled;
  };
  for (const Row& r : {Row{std::nullopt, true}, Row{" OFF ", false}, Row{"disabled", true},
                       Row{"", true}, Row{"0", false}, Row{"False", false}}) {
    EXPECT_EQ(updates_enabled(UpdateSwitches{r.update, std::nullopt, own}), r.enabled)
        << r.update.value_or("(unset)");
  }
  EXPECT_FALSE(prereleases_enabled(UpdateSwitches{std::nullopt, std::nullopt, own}));
  EXPECT_FALSE(prereleases_enabled(UpdateSwitches{std::nullopt, std::nullopt, std::nullopt}));
  std::filesystem::create_directory(own / "update-prereleases");  // a folder counts too
  EXPECT_TRUE(prereleases_enabled(UpdateSwitches{std::nullopt, std::nullopt, own}));
  EXPECT_FALSE(prereleases_enabled(UpdateSwitches{std::nullopt, std::string(""), own}));
  EXPECT_TRUE(prereleases_enabled(UpdateSwitches{std::nullopt, std::string("Yes"), std::nullopt}));
}

TEST(UpdateSwitches, MarkerFileAndInstalledBuild) {
  test::TempDir dir;
  const auto own = dir.path();
  EXPECT_TRUE(write_prereleases_flag(own, false));  // nothing to delete
  ASSERT_TRUE(write_prereleases_flag(own, true));
  EXPECT_EQ(test::read_file(own / "update-prereleases"), "on");
  ASSERT_TRUE(write_prereleases_flag(own, false));
  EXPECT_FALSE(std::filesystem::exists(own / "update-prereleases"));
  EXPECT_EQ(write_prereleases_flag(std::nullopt, true).message(),
            "The companion's own folder is unknown.");

  std::filesystem::create_directory(own / "uninstall.exe");
  EXPECT_FALSE(is_installed_build(own));
  std::filesystem::remove(own / "uninstall.exe");
  test::write_file(own / "uninstall.exe", "MZ");
  EXPECT_TRUE(is_installed_build(own));
  EXPECT_FALSE(is_installed_build(std::nullopt));
}

TEST(UpdateStatusRecord, FieldsInOrder) {
  clear_staged_update();
  set_update_message("");
  const UpdateSwitches on{std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(to_compact(to_json(current_update_status("0.2.78", on))),
            R"({"version":"0.2.78","enabled":true,"prereleases":false,"latest":null,"message":"","ready":false,"policy":null,"checking":false,"failed":false})");

  set_update_status("0.2.80", "Downloading 0.2.80\u2026");
  store_staged_update(StagedUpdate{"0.2.79", "/u/i.exe", Policy::optional, 1, "aa"});
  set_update_message("Up to date.");
  EXPECT_EQ(to_compact(to_json(current_update_status("0.2.78", {std::string("off"), std::nullopt, std::nullopt}))),
            R"({"version":"0.2.78","enabled":false,"prereleases":false,"latest":"0.2.79","message":"Up to date.","ready":true,"policy":"optional","checking":false,"failed":false})");

  // A check under way, and one that failed, say so beside their message.
  struct Phase {
    void (*set)(std::optional<std::string>, std::string);
    bool checking, failed;
  };
  for (const Phase& p : {Phase{set_update_progress, true, false}, Phase{set_update_failure, false, true},
                         Phase{set_update_status, false, false}}) {
    p.set(std::nullopt, "text");
    const OrderedJson json = to_json(current_update_status("0.2.78", on));
    EXPECT_EQ(json["message"], "text");
    EXPECT_EQ(json["checking"], p.checking);
    EXPECT_EQ(json["failed"], p.failed);
  }

  auto taken = take_staged_update();
  ASSERT_TRUE(taken);
  EXPECT_FALSE(current_update_status("0.2.78", on).ready);
  put_back_staged_update(*taken);
  EXPECT_TRUE(current_update_status("0.2.78", on).ready);
  clear_staged_update();
}

}  // namespace
}  // namespace qm::update
