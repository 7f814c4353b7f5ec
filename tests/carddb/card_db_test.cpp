// The card cache search, the manifest versions and the card database built
// from real card files in temporary folders.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "carddb/card_cache.h"
#include "carddb/card_db.h"
#include "common/path_text.h"
#include "test_support/env.h"
#include "test_support/path_json.h"
#include "test_support/pipe_feeder.h"
#include "test_support/temp_dir.h"
#include "test_support/files.h"

namespace qm::carddb {
namespace {

using test::read_file;
using test::write_file;

namespace fs = std::filesystem;

void make_cache(const fs::path& dir, const std::string& manifest = R"({"Entries":[]})") {
  write_file(dir / "Manifest" / "Version.json", manifest);
}

std::string reply(const CardDatabase& db) { return to_compact(card_database_json(db)); }

const std::string kEmptyHealth =
    R"({"ok":false,"source":null,"cacheDir":null,"baseVersion":null,"variantVersion":null,)"
    R"("bases":0,"variants":0,"cards":0,"parseErrors":0,"orphans":0,"error":null})";

// A small cache that touches every merge rule, with the reply it must give.
class GoldenCache : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path cc = cache();
    make_cache(cc,
               R"({"Entries":[{"Key":"GameData/CardBase/CardBaseManifest.json","Version":12},)"
               R"({"Key":"GameData/CardVariants/CardVariantManifest.json","Version":-3},)"
               R"({"Key":"gamedata/cardbase/cardbasemanifest.json","Version":99}]})");
    const fs::path base = cc / "CardBaseData";
    write_file(base / "fire.json",
               R"({"Key":"Fire","Name":"Fireball","Type":"Spell","CardSet":"Core","CardNumber":"001",)"
               R"("Rarity":"Common","ManaCost":3,"AbilityDescription":"Deal {Damage} damage{Suffix}",)"
               R"("DescriptionArguments":{"Damage":3}})");
    write_file(base / "orc.json",
               R"({"Key":"Orc","Name":"","Type":"","Power":2,"Health":-1,"FlavorText":"grr",)"
               R"("LegendaryPowerDescription":"{x}","DescriptionArguments":{"x":2.0}})");
    write_file(base / "ant.json", R"({"Key":"ant"})");
    write_file(base / "bad.json", R"({"Key":"Bad","ManaCost":3.0})");
    write_file(base / "str.json", R"("just text")");
    write_file(base / "bom.json", "\xEF\xBB\xBF{\"Key\":\"Bom\"}");
    write_file(base / "up.JSON", R"({"Key":"Up"})");
    write_file(base / "Version.json", R"({"Key":"V"})");
    const fs::path variant = cc / "CardVariantData";
    write_file(variant / "v1.json",
               R"({"BaseKey":"Fire","VariantSuffix":"Std","Name":"Inherit","Rarity":"Rare",)"
               R"("Artist":"","Edition":"","Key":"ignored"})");
    write_file(variant / "v2.json",
               R"({"BaseKey":"Orc","VariantSuffix":"Gold","Name":"inherit","Type":"Inherit",)"
               R"("VariantCardSet":"Inherit","Tier":2,"FakeSerialNumber":"#7","Edition":"First"})");
    write_file(variant / "v3.json", R"({"BaseKey":"ant","VariantSuffix":"z"})");
    write_file(variant / "v4.json", R"({"BaseKey":"Bad","VariantSuffix":"X"})");
    write_file(variant / "v5.json", R"({"BaseKey":"Nope","VariantSuffix":"A"})");
    write_file(variant / "v6.json", R"({"BaseKey":"Fire"})");
    write_file(variant / "v7.json", "{");
  }

  fs::path cache() const { return m_dir.path() / "cc"; }

  std::string expected() const {
    return R"({"health":{"ok":true,"source":"override","cacheDir":")" + test::json_path_text(cache()) +
           R"(","baseVersion":12,"variantVersion":-3,)"
           R"("bases":5,"variants":6,"cards":3,"parseErrors":2,"orphans":2,"error":null},"cards":[)"
           R"({"key":"Fire_Std","name":"Fireball","type":"Spell","rarity":"Rare","mana":3,"power":null,)"
           R"("health":null,"ability":"Deal 3 damage{Suffix}","legendaryPower":null,"flavor":null,"set":"Core",)"
           R"("number":"001","artist":"","serial":null,"edition":null,"tier":null},)"
           R"({"key":"Orc_Gold","name":"inherit","type":"","rarity":"None","mana":null,"power":2,"health":-1,)"
           R"("ability":null,"legendaryPower":"2.0","flavor":"grr","set":null,"number":null,"artist":null,)"
           R"("serial":"#7","edition":"First","tier":2},)"
           R"({"key":"ant_z","name":"ant","type":"Unknown","rarity":"None","mana":null,"power":null,)"
           R"("health":null,"ability":null,"legendaryPower":null,"flavor":null,"set":null,"number":null,)"
           R"("artist":null,"serial":null,"edition":null,"tier":null}]})";
  }

  test::TempDir m_dir;
};

TEST_F(GoldenCache, GivesTheExactReply) {
  EXPECT_EQ(reply(read_card_database_with(std::nullopt, cache().string())), expected());
}

TEST_F(GoldenCache, IsFoundThroughTheEnvironmentTrimmed) {
  test::set_env("QUILLMARK_CARDDB", "  " + path_raw_text(cache()) + "\t");
  const CardDatabase db = read_card_database(m_dir.path() / "no-profile");
  test::unset_env("QUILLMARK_CARDDB");
  EXPECT_EQ(reply(db), expected());
}

TEST(CardDatabase, NoCacheGivesTheEmptyHealth) {
  test::unset_env("QUILLMARK_CARDDB");
  test::unset_env("USERPROFILE");
  EXPECT_EQ(reply(read_card_database(user_profile_folder())),
            R"({"health":)" + kEmptyHealth + R"(,"cards":[]})");

  test::TempDir dir;
  const std::string empty = (dir.path() / "empty").string();
  const CardDatabase missing = read_card_database_with(std::nullopt, empty);
  CardDbHealth health;
  health.error = "QUILLMARK_CARDDB is set to \"" + empty +
                 "\" but no card cache (a Manifest\\Version.json beside CardBaseData) was found "
                 "under it";
  EXPECT_EQ(missing.health, health);
  EXPECT_TRUE(missing.cards.empty());
}

TEST(CardDatabase, MissingCardFoldersStillShowWhereTheCacheIs) {
  test::TempDir dir;
  make_cache(dir.path());
  const CardDatabase db = read_card_database_with(std::nullopt, dir.path().string());
  EXPECT_EQ(db.health.source, CardDbSource::override_);
  EXPECT_EQ(db.health.cacheDir, dir.path().string());
  EXPECT_FALSE(db.health.ok);
  EXPECT_EQ(db.health.bases + db.health.variants + db.health.parseErrors, 0u);
}

TEST(CardDatabase, RejectedBasesOrphanTheirVariants) {
  test::TempDir dir;
  make_cache(dir.path());
  const fs::path base = dir.path() / "CardBaseData";
  write_file(base / "a.json", R"({"Key":"A","ManaCost":"3"})");
  write_file(base / "b.json", R"({"Key":"B","CardNumber":7})");
  write_file(base / "c.json", R"({"Key":"C","DescriptionArguments":null})");
  write_file(base / "d.json", R"({"Key":"D","Power":9223372036854775808})");
  write_file(base / "e.json", R"({"Key":"E","Health":true})");
  const fs::path variant = dir.path() / "CardVariantData";
  for (const char* key : {"A", "B", "C", "D", "E"}) {
    write_file(variant / (std::string(key) + ".json"),
               std::string(R"({"BaseKey":")") + key + R"(","VariantSuffix":"1"})");
  }
  const CardDatabase db = read_card_database_with(std::nullopt, dir.path().string());
  EXPECT_EQ(db.health.bases, 5u);
  EXPECT_EQ(db.health.orphans, 5u);
  EXPECT_EQ(db.health.cards, 0u);
  EXPECT_FALSE(db.health.ok);
  EXPECT_EQ(db.health.error, std::nullopt);
}

TEST(CardDatabase, AMemberGivenTwiceRejectsTheRecord) {
  test::TempDir dir;
  make_cache(dir.path());
  const fs::path base = dir.path() / "CardBaseData";
  const fs::path variant = dir.path() / "CardVariantData";
  write_file(base / "twice.json", R"({"Key":"T","Name":"one","Name":"two"})");
  // Keys the record does not read, and keys inside a member, may repeat.
  write_file(base / "other.json",
             R"({"Key":"O","Extra":1,"Extra":2,"DescriptionArguments":{"n":1,"n":2}})");
  write_file(variant / "t.json", R"({"BaseKey":"T","VariantSuffix":"1"})");
  write_file(variant / "o.json", R"({"BaseKey":"O","VariantSuffix":"1"})");
  write_file(variant / "o2.json", R"({"BaseKey":"O","VariantSuffix":"2","VariantSuffix":"3"})");
  const CardDatabase db = read_card_database_with(std::nullopt, dir.path().string());
  EXPECT_EQ(db.health.bases, 2u);
  EXPECT_EQ(db.health.variants, 3u);
  EXPECT_EQ(db.health.parseErrors, 0u);
  EXPECT_EQ(db.health.orphans, 1u);  // T's variant: its base was refused
  ASSERT_EQ(db.cards.size(), 1u);
  EXPECT_EQ(db.cards[0].key, "O_1");
}

// Only regular card files are read, and only up to the ceiling: a larger
// file counts as unreadable, a pipe or a folder named like a card file is
// passed over without waiting, a link to a card file is followed (pipes and
// links as Linux makes them).
#ifndef _WIN32
TEST(CardDatabase, OnlyRegularFilesUpToTheCeilingAreRead) {
  test::TempDir dir;
  make_cache(dir.path());
  const fs::path base = dir.path() / "CardBaseData";
  const fs::path variant = dir.path() / "CardVariantData";
  write_file(base / "a.json", R"({"Key":"A"})");
  std::string big = R"({"Key":"Big","Unused":")";
  big.append(kCardFileMaxBytes, 'x');
  big += "\"}";
  write_file(base / "big.json", big);
  fs::create_directories(base / "folder.json");
  ASSERT_EQ(::mkfifo((base / "pipe.json").c_str(), 0600), 0);
  write_file(variant / "big.json", R"({"BaseKey":"Big","VariantSuffix":"1"})");
  write_file(dir.path() / "elsewhere.txt", R"({"BaseKey":"A","VariantSuffix":"L"})");
  fs::create_symlink(dir.path() / "elsewhere.txt", variant / "link.json");
  const CardDatabase db = read_card_database_with(std::nullopt, dir.path().string());
  EXPECT_EQ(db.health.bases, 1u);
  EXPECT_EQ(db.health.variants, 2u);
  EXPECT_EQ(db.health.parseErrors, 1u);
  EXPECT_EQ(db.health.orphans, 1u);
  ASSERT_EQ(db.cards.size(), 1u);
  EXPECT_EQ(db.cards[0].key, "A_L");
}
#endif

// The order in which the folder lists its entries decides which duplicate wins.
std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(path_raw_text(entry.path().filename()));
  return names;
}

TEST(CardDatabase, DuplicatesFollowTheListingOrder) {
  test::TempDir dir;
  make_cache(dir.path());
  const fs::path base = dir.path() / "CardBaseData";
  const fs::path variant = dir.path() / "CardVariantData";
  for (const char* name : {"p", "q", "r", "s"}) {
    write_file(base / (std::string(name) + ".json"),
               std::string(R"({"Key":"Dup","Name":")") + name + R"("})");
    write_file(variant / (std::string(name) + ".json"),
               std::string(R"(["Dup","X",null,null,null,null,")") + name + R"("])");
  }
  // A variant written as an array of its members in declaration order.
  write_file(variant / "t.json", R"(["Dup","A"])");
  write_file(variant / "u.json", R"(["Dup","B",null,null,null,null,null,null,null,null,null,"extra"])");
  const CardDatabase db = read_card_database_with(std::nullopt, dir.path().string());

  const auto base_order = listing_order(base);
  const std::string last_base = base_order.back().substr(0, 1);
  std::vector<std::string> flavors;
  for (const std::string& name : listing_order(variant)) {
    if (name != "t.json" && name != "u.json") flavors.push_back(name.substr(0, 1));
  }
  ASSERT_EQ(db.cards.size(), 5u);
  EXPECT_EQ(db.cards[0].key, "Dup_A");
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(db.cards[i + 1].key, "Dup_X");
    EXPECT_EQ(db.cards[i + 1].name, last_base);
    EXPECT_EQ(db.cards[i + 1].flavor, flavors[i]);
  }
}

TEST(CardDatabase, FillsPlaceholders) {
  struct Case {
    std::optional<std::string> text;
    const char* arguments;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"Deal {Damage} damage", R"({"Damage":3})", "Deal 3 damage"},
      {"Deal {Damage} damage", R"({"Damage":2.0})", "Deal 2.0 damage"},
      {"Deal {Damage} damage", R"({"Damage":1.5})", "Deal 1.5 damage"},
      {"Deal {Damage} damage", R"({"Damage":"three"})", "Deal three damage"},
      {"Deal {Damage} damage", R"({"Damage":true})", "Deal true damage"},
      {"Deal {Damage} damage", R"({})", "Deal {Damage} damage"},
      {"Deal {Damage} damage", R"({"Damage":null})", "Deal {Damage} damage"},
      {"Deal {Damage} damage", R"({"Damage":[1]})", "Deal {Damage} damage"},
      {"Deal {Damage} damage", R"({"damage":1})", "Deal {Damage} damage"},
      {"a {x} b {y", R"({"x":-1})", "a -1 b {y"},
      {"{a{b}", R"({"a{b":"Z"})", "Z"},
      {"{a{b}", R"({})", "{a{b}"},
      {"{}", R"({"":"E"})", "E"},
      {"{}", R"({})", "{}"},
      {"{x}", R"({"x":"{y}","y":"Q"})", "{y}"},
      {"{ x }", R"({"x":1})", "{ x }"},
      {"} {x}", R"({"x":1})", "} 1"},
      {"no braces", R"({"x":1})", "no braces"},
      {std::nullopt, R"({"x":1})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto arguments = parse_json_strict(c.arguments);
    ASSERT_TRUE(arguments);
    EXPECT_EQ(fill_description_args(c.text, *arguments), c.expected)
        << c.text.value_or("(none)") << " with " << c.arguments;
  }
}

TEST(CardCache, ManifestVersions) {
  struct Case {
    std::string text;
    std::optional<int64_t> base;
    std::optional<int64_t> variant;
  };
  const std::string b = R"("GameData/CardBase/CardBaseManifest.json")";
  const std::string v = R"("GameData/CardVariants/CardVariantManifest.json")";
  const std::vector<Case> cases = {
      {R"({"Entries":[{"Key":)" + b + R"(,"Version":1234},{"Key":)" + v + R"(,"Version":5678}]})",
       1234, 5678},
      {R"({"Entries":[{"Key":)" + b + R"(,"Version":1},{"Key":)" + b + R"(,"Version":null}]})",
       std::nullopt, std::nullopt},
      {R"({"Other":1,"Entries":[{"Version":7},{"Key":)" + v + R"(,"Version":-9,"X":[]}]})",
       std::nullopt, -9},
      {R"({"Entries":[[)" + b + R"(,5]]})", 5, std::nullopt},
      {R"({"Entries":[{"Key":"gamedata/cardbase/cardbasemanifest.json","Version":1}]})",
       std::nullopt, std::nullopt},
      {R"({"Entries":[{"Key":)" + v + R"(,"Version":9223372036854775807}]})", std::nullopt,
       INT64_MAX},
      // Rejected as a whole: both versions go.
      {"\xEF\xBB\xBF" R"({"Entries":[{"Key":)" + b + R"(,"Version":1}]})", std::nullopt,
       std::nullopt},
      {R"({"Entries":[{"Key":)" + b + R"(,"Version":1},{"Key":)" + v + R"(,"Version":3.0}]})",
       std::nullopt, std::nullopt},
      {R"({"Entries":[{"Key":)" + b + R"(,"Version":1},{"Key":5,"Version":1}]})", std::nullopt,
       std::nullopt},
      {R"({"Entries":[{"Key":)" + b + R"(,"Version":"1"}]})", std::nullopt, std::nullopt},
      {R"({"Entries":[{"Key":)" + b + R"(,"Version":9223372036854775808}]})", std::nullopt,
       std::nullopt},
      {R"({"Entries":[{"Key":)" + b + R"(,"Key":)" + b + R"(,"Version":1}]})", std::nullopt,
       std::nullopt},
      {R"({"Entries":{}})", std::nullopt, std::nullopt},
      {R"({"Entries":null})", std::nullopt, std::nullopt},
      {R"({"Entries":[{"Key":)" + b + R"(,"Version":1}]} x)", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const ManifestVersions got = parse_manifest_versions(c.text);
    EXPECT_EQ(got.base, c.base) << c.text;
    EXPECT_EQ(got.variant, c.variant) << c.text;
  }
}

// The manifest is the game's file: a pipe or a device at its name is refused
// at once (never waited on, never read without end), and a manifest past the
// ceiling is not read.
TEST(CardCache, ManifestThatIsNoFitFileGivesNoVersions) {
  const std::string manifest =
      R"({"Entries":[{"Key":"GameData/CardBase/CardBaseManifest.json","Version":41}]})";
  test::TempDir dir;
  const fs::path cache = dir.path() / "cache";
  const fs::path file = cache / "Manifest" / "Version.json";
  fs::create_directories(file.parent_path());
  write_file(file, manifest + std::string(kManifestMaxBytes - manifest.size(), ' '));
  EXPECT_EQ(read_manifest_versions(cache).base, 41);  // at the ceiling
  write_file(file, manifest + std::string(kManifestMaxBytes - manifest.size() + 1, ' '));
  EXPECT_EQ(read_manifest_versions(cache).base, std::nullopt);
  fs::remove(file);
#ifndef _WIN32
  {
    test::PipeFeeder pipe(file, manifest);
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(read_manifest_versions(cache).base, std::nullopt);
  }
  fs::remove(file);
  fs::create_symlink("/dev/zero", file);
  EXPECT_EQ(read_manifest_versions(cache).base, std::nullopt);
#endif
}

TEST(CardCache, Location) {
  test::TempDir dir;
  const fs::path profile = dir.path() / "home";
  const fs::path data = default_card_data_folder(profile);
  EXPECT_EQ(data, profile / "AppData" / "LocalLow" / "Tessory Games" / "Corvane TCG" / "Data");
  make_cache(data / "one" / "two" / "three");          // three levels below: found
  make_cache(dir.path() / "ov" / "a" / "b" / "c" / "d");  // four levels below: not
  fs::create_directories(dir.path() / "fake" / "Manifest" / "Version.json");  // a folder

  // Blank override: the profile is searched.
  EXPECT_EQ(card_db_override_from(std::string(" \t\n")), std::nullopt);
  EXPECT_EQ(card_db_override_from(std::nullopt), std::nullopt);
  EXPECT_EQ(card_db_override_from(std::string("\xff")), std::nullopt);
  EXPECT_EQ(card_db_override_from(std::string(" /x ")), "/x");
  const auto from_profile = find_card_cache_root(profile, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<CacheFound>(from_profile));
  EXPECT_EQ(std::get<CacheFound>(from_profile).dir, data / "one" / "two" / "three");
  EXPECT_EQ(std::get<CacheFound>(from_profile).source, CardDbSource::local_low);

  // An override without a cache wins over the profile's cache.
  const std::string ov = (dir.path() / "ov").string();
  const auto missing = find_card_cache_root(profile, ov);
  ASSERT_TRUE(std::holds_alternative<CacheOverrideMissing>(missing));
  EXPECT_NE(std::get<CacheOverrideMissing>(missing).message.find("\"" + ov + "\""),
            std::string::npos);
  EXPECT_TRUE(std::holds_alternative<CacheOverrideMissing>(
      find_card_cache_root(std::nullopt, (dir.path() / "fake").string())));
  EXPECT_TRUE(std::holds_alternative<CacheNotFound>(find_card_cache_root(std::nullopt, std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<CacheNotFound>(
      find_card_cache_root(dir.path() / "nobody", std::nullopt)));

  // An override that is itself a cache: its sub-folders are not looked at.
  make_cache(dir.path() / "self");
  make_cache(dir.path() / "self" / "inner");
  EXPECT_EQ(search_card_caches(dir.path() / "self", 3),
            std::vector<fs::path>{dir.path() / "self"});
}

TEST(CardCache, NewestManifestWinsAndTiesGoToTheGreaterPath) {
  test::TempDir dir;
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {"b", "a", "c", "ab"}) {
    make_cache(dir.path() / name);
    fs::last_write_time(dir.path() / name / "Manifest" / "Version.json", stamp);
  }
  EXPECT_EQ(pick_newest_card_cache(dir.path()), dir.path() / "c");
  fs::last_write_time(dir.path() / "a" / "Manifest" / "Version.json",
                      stamp + std::chrono::seconds(1));
  EXPECT_EQ(pick_newest_card_cache(dir.path()), dir.path() / "a");
  EXPECT_EQ(pick_newest_card_cache(dir.path() / "none"), std::nullopt);
}

}  // namespace
}  // namespace qm::carddb
