// The search for the game process while no game runs, as every `read_live`
// makes it then: by name first (only a process named as the game is read
// further) beside a snapshot of every process that is filtered afterwards;
// and the game's start time, from a snapshot or from the process kept.

#include <benchmark/benchmark.h>

#include <unistd.h>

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

// The game's start time as every refresh asks for it: a snapshot of all
// processes, or the kept process checked again.
void BM_GameStartSnapshot(benchmark::State& state) {
  const std::vector<std::string> names{"bench-no-such-game"};
  for (auto _ : state) {
    const qm::GameProcess game = qm::find_game_process_in(qm::platform::list_processes(), names);
    benchmark::DoNotOptimize(game);
  }
}
BENCHMARK(BM_GameStartSnapshot)->Unit(benchmark::kMillisecond);

void BM_GameStartKept(benchmark::State& state) {
  // This process stands in for the game.
  const auto self = qm::platform::process_info(static_cast<uint32_t>(::getpid()));
  if (!self) {
    state.SkipWithError("this process is not listed");
    return;
  }
  qm::KeptGameProcess kept;
  const std::vector<std::string> names{self->exe_name};
  for (auto _ : state) {
    auto start = kept.start_ms(names);
    if (!start) state.SkipWithError("the kept process was lost");
    benchmark::DoNotOptimize(start);
  }
}
BENCHMARK(BM_GameStartKept)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
