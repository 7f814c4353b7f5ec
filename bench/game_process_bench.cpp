// The search for the game process while no game runs, as every `read_live`
// makes it then: by name first (only a process named as the game is read
// further) beside a snapshot of every process that is filtered afterwards.

#include <benchmark/benchmark.h>

#include "gamewindow/game_exe.h"
#include "platform/processes.h"

namespace {

const std::vector<std::string> kNames{"qm-no-such-game.exe"};

void BM_GameSearchByName(benchmark::State& state) {
  size_t running = 0;
  for (auto _ : state) {
    const auto found = qm::platform::list_processes_named(
        [](std::string_view name) { return qm::exe_name_matches(name, kNames); });
    benchmark::DoNotOptimize(found);
  }
  running = qm::platform::list_processes().size();
  state.counters["processes"] = static_cast<double>(running);
}
BENCHMARK(BM_GameSearchByName)->Unit(benchmark::kMicrosecond);

void BM_GameSearchInFullSnapshot(benchmark::State& state) {
  for (auto _ : state) {
    const auto found = qm::find_game_process_in(qm::platform::list_processes(), kNames);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_GameSearchInFullSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
