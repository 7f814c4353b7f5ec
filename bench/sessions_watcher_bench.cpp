// From a state.json write to the `sessions-changed` callback, beside the
// system's own delivery of the same write (a bare inotify watch read in a
// loop) and the platform watcher's delivery before the burst rule. The
// callback comes 120 ms after the last change by design; the counter
// `beyond_quiet_ms` is what the watcher adds on top of that.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "bench_temp_dir.h"
#include "platform/file_watcher.h"
#include "sessions/sessions_watcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kStateText = std::string(2048, ' ') + "{\"turn\":1}";

void write_state(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, kStateText.data(), kStateText.size());
  ::close(fd);
}

// The moment of the latest call, for the benchmark thread to wait on.
struct Signal {
  std::mutex lock;
  std::condition_variable changed;
  uint64_t count = 0;
  Clock::time_point at;

  void note() {
    {
      std::lock_guard<std::mutex> guard(lock);
      ++count;
      at = Clock::now();
    }
    changed.notify_all();
  }
  // Waits for a call after the `seen`-th; returns its time, or nothing.
  std::optional<Clock::time_point> wait_after(uint64_t seen) {
    std::unique_lock<std::mutex> guard(lock);
    if (!changed.wait_for(guard, std::chrono::seconds(5), [&] { return count > seen; })) {
      return std::nullopt;
    }
    return at;
  }
  uint64_t seen() {
    std::lock_guard<std::mutex> guard(lock);
    return count;
  }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_StateWriteToSessionsChanged(benchmark::State& state) {
  qm::bench::TempDir dir;
  const fs::path session = dir.path() / "session_a";
  fs::create_directories(session);
  auto signal = std::make_shared<Signal>();
  auto watcher = qm::sessions::start_sessions_watcher([signal] { signal->note(); }, dir.path());
  if (!watcher) {
    state.SkipWithError(watcher.message().c_str());
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const uint64_t seen = signal->seen();
    const Clock::time_point start = Clock::now();
    write_state(session / "state.json");
    const auto at = signal->wait_after(seen);
    if (!at) {
      state.SkipWithError("no event within 5 s");
      break;
    }
    const double elapsed = seconds(*at - start);
    total += elapsed;
    state.SetIterationTime(elapsed);
  }
  if (state.iterations() > 0) {
    state.counters["beyond_quiet_ms"] =
        total / static_cast<double>(state.iterations()) * 1000.0 -
        static_cast<double>(qm::sessions::kSessionsQuietPeriod.count());
  }
}
BENCHMARK(BM_StateWriteToSessionsChanged)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

// The platform watcher's first report of the write, before the burst rule.
void BM_FileWatcherDelivery(benchmark::State& state) {
  qm::bench::TempDir dir;
  const fs::path session = dir.path() / "session_a";
  fs::create_directories(session);
  auto signal = std::make_shared<Signal>();
  auto watcher = qm::platform::create_file_watcher([signal](const qm::platform::FileChange& change) {
    if (change && qm::sessions::is_sessions_change(change.value())) signal->note();
  });
  if (!watcher || !(*watcher)->watch(dir.path())) {
    state.SkipWithError("the watcher could not start");
    return;
  }
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // earlier events drain
    const uint64_t seen = signal->seen();
    const Clock::time_point start = Clock::now();
    write_state(session / "state.json");
    const auto at = signal->wait_after(seen);
    if (!at) {
      state.SkipWithError("no change within 5 s");
      break;
    }
    state.SetIterationTime(seconds(*at - start));
  }
}
BENCHMARK(BM_FileWatcherDelivery)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// The floor: one inotify watch on the folder, read by the benchmark thread.
void BM_InotifyBareDelivery(benchmark::State& state) {
  qm::bench::TempDir dir;
  const fs::path session = dir.path() / "session_a";
  fs::create_directories(session);
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || ::inotify_add_watch(fd, session.c_str(),
                                    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    state.SkipWithError("inotify unavailable");
    return;
  }
  alignas(struct inotify_event) char buffer[4096];
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    const Clock::time_point start = Clock::now();
    write_state(session / "state.json");
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) <= 0 || ::read(fd, buffer, sizeof buffer) <= 0) {
      state.SkipWithError("no inotify event within 5 s");
      break;
    }
    state.SetIterationTime(seconds(Clock::now() - start));
  }
  ::close(fd);
}
BENCHMARK(BM_InotifyBareDelivery)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// The write itself (open, truncate, write, close), which both delivery
// figures above include.
void BM_StateWriteOnly(benchmark::State& state) {
  qm::bench::TempDir dir;
  for (auto _ : state) write_state(dir.path() / "state.json");
}
BENCHMARK(BM_StateWriteOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
