// Building the card database from a generated cache of 3,000 base cards and
// 6,000 variants (9,000 files), beside the bare cost of reading the same files
// (one open, status and read each on the folder's descriptor) and parsing them
// with simdjson.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "bench_padded_read.h"
#include "bench_temp_dir.h"
#include "carddb/card_db.h"

namespace {

namespace fs = std::filesystem;
constexpr int kBases = 3000;
constexpr int kVariantsPerBase = 2;

const char* const kRarities[] = {"Common", "Rare", "Epic", "Legendary"};
const char* const kTypes[] = {"Unit", "Spell", "Relic"};

// One cache for the whole run.
struct GeneratedCache {
  qm::bench::TempDir dir;

  GeneratedCache() {
    const fs::path cache = dir.path();
    fs::create_directories(cache / "Manifest");
    fs::create_directories(cache / "CardBaseData");
    fs::create_directories(cache / "CardVariantData");
    qm::bench::write_file(
        cache / "Manifest" / "Version.json",
        R"({"Entries":[{"Key":"GameData/CardBase/CardBaseManifest.json","Version":4021},)"
        R"({"Key":"GameData/CardVariants/CardVariantManifest.json","Version":4022}]})");
    for (int i = 0; i < kBases; ++i) {
      const std::string key = "Card" + std::to_string(i);
      nlohmann::ordered_json base = {
          {"Key", key},
          {"Name", "Card number " + std::to_string(i)},
          {"Type", kTypes[i % 3]},
          {"CardSet", "Set" + std::to_string(i % 7)},
          {"CardNumber", std::to_string(i)},
          {"Rarity", kRarities[i % 4]},
          {"ManaCost", i % 10},
          {"Power", i % 8},
          {"Health", i % 9 + 1},
          {"AbilityDescription",
           "<b>Strike</b>: deal {Damage} damage to a unit, then draw {Draw} card(s). "
           "If it dies, gain {Gold} gold."},
          {"LegendaryPowerDescription", i % 5 == 0 ? "Double {Damage}." : ""},
          {"FlavorText", "An old tale of the marsh, told for the " + std::to_string(i) + "th time."},
          {"DescriptionArguments", {{"Damage", i % 6}, {"Draw", 1}, {"Gold", 2.5}}},
          {"Unused", {{"Tags", {"a", "b", "c"}}, {"Weight", 0.25}}},
      };
      qm::bench::write_file(cache / "CardBaseData" / (key + ".json"), base.dump(2));
      for (int v = 0; v < kVariantsPerBase; ++v) {
        nlohmann::ordered_json variant = {
            {"BaseKey", key},
            {"VariantSuffix", v == 0 ? "Std" : "Foil"},
            {"Name", "Inherit"},
            {"Type", "Inherit"},
            {"Rarity", v == 0 ? "Inherit" : "Legendary"},
            {"Tier", v},
            {"FlavorText", v == 0 ? "" : "Shines in the dark."},
            {"Artist", "Artist " + std::to_string(i % 40)},
            {"FakeSerialNumber", "#" + std::to_string(i * 10 + v)},
            {"Edition", v == 0 ? "" : "First"},
            {"VariantCardSet", "Inherit"},
        };
        qm::bench::write_file(
            cache / "CardVariantData" / (key + "_" + std::to_string(v) + ".json"), variant.dump(2));
      }
    }
  }
};

GeneratedCache& generated() {
  static GeneratedCache cache;
  return cache;
}

void BM_LoadCardDb(benchmark::State& state) {
  const std::string override_text = generated().dir.path().string();
  for (auto _ : state) {
    qm::carddb::CardDatabase db = qm::carddb::read_card_database_with(std::nullopt, override_text);
    if (db.health.cards != kBases * kVariantsPerBase) state.SkipWithError("wrong card count");
    benchmark::DoNotOptimize(db);
  }
  state.SetItemsProcessed(state.iterations() * kBases * (1 + kVariantsPerBase));
}
BENCHMARK(BM_LoadCardDb)->Unit(benchmark::kMillisecond);

// The reply as the page receives it: the database as compact JSON text.
void BM_LoadCardDbReplyText(benchmark::State& state) {
  const qm::carddb::CardDatabase db =
      qm::carddb::read_card_database_with(std::nullopt, generated().dir.path().string());
  for (auto _ : state) {
    std::string text = qm::to_compact(qm::carddb::card_database_json(db));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_LoadCardDbReplyText)->Unit(benchmark::kMillisecond);

// The floor's reading half: list the folder, and open, status and read each
// file on the folder's descriptor into one buffer kept for the whole run.
// `parse` gets each file's bytes, followed by simdjson's padding.
template <class Parse>
size_t read_folder_bare(const fs::path& folder, std::string& buffer, Parse&& parse) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  size_t files = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (const auto bytes = qm::bench::read_padded(fd, buffer)) {
      parse(*bytes);
      ++files;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return files;
}

// The floor: read both folders as above and parse every file with simdjson's
// validating parser, nothing else.
void BM_BareReadAndParse(benchmark::State& state) {
  const fs::path cache = generated().dir.path();
  simdjson::dom::parser parser;
  std::string buffer;
  for (auto _ : state) {
    size_t parsed = 0;
    for (const char* folder : {"CardBaseData", "CardVariantData"}) {
      read_folder_bare(cache / folder, buffer, [&](std::string_view bytes) {
        simdjson::dom::element value;
        if (parser.parse(bytes.data(), bytes.size(), false).get(value) == simdjson::SUCCESS) {
          ++parsed;
        }
        benchmark::DoNotOptimize(value);
      });
    }
    if (parsed != kBases * (1 + kVariantsPerBase)) state.SkipWithError("wrong file count");
  }
  state.SetItemsProcessed(state.iterations() * kBases * (1 + kVariantsPerBase));
}
BENCHMARK(BM_BareReadAndParse)->Unit(benchmark::kMillisecond);

// Reading alone, to split the floor into its two halves.
void BM_BareRead(benchmark::State& state) {
  const fs::path cache = generated().dir.path();
  std::string buffer;
  for (auto _ : state) {
    size_t bytes = 0;
    for (const char* folder : {"CardBaseData", "CardVariantData"}) {
      read_folder_bare(cache / folder, buffer,
                       [&](std::string_view file) { bytes += file.size(); });
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond);

// The same files read and parsed as before: the standard library's
// directory listing and streams, and nlohmann-json's parser.
void BM_StreamReadAndNlohmannParse(benchmark::State& state) {
  const fs::path cache = generated().dir.path();
  for (auto _ : state) {
    size_t parsed = 0;
    for (const char* folder : {"CardBaseData", "CardVariantData"}) {
      for (const auto& entry : fs::directory_iterator(cache / folder)) {
        const std::string text = qm::bench::read_file(entry.path());
        nlohmann::json value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
        ++parsed;
      }
    }
    if (parsed != kBases * (1 + kVariantsPerBase)) state.SkipWithError("wrong file count");
  }
}
BENCHMARK(BM_StreamReadAndNlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
