#include "app_core/app_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qm {
namespace {

TEST(AppState, OverlaySwitchTogglesNeverLoseEachOther) {
  const bool start = overlays_forced();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 10001; ++i) toggle_overlays_forced();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(overlays_forced(), start);  // an even number of toggles in all
  toggle_overlays_forced();
  EXPECT_NE(overlays_forced(), start);
  toggle_overlays_forced();
}

TEST(AppState, StartValues) {
  AppState state(std::nullopt, RootSource::none);
  EXPECT_EQ(state.live_flags.get(), (StoredLiveFlags{false, 0}));
  EXPECT_FALSE(state.tray_plugin.get().present.has_value());
  const SetupRun run = state.setup_state.get();
  EXPECT_TRUE(run.progress.empty());
  EXPECT_FALSE(run.lastError.has_value());
  EXPECT_FALSE(run.running);
  EXPECT_STREQ(root_source_text(state.root_source.get()), "none");
}

TEST(AppStateDeathTest, PoisonedPartIsFatal) {
  EXPECT_EXIT(
      {
        Guarded<int> part(1);
        try {
          part.with([](int&) -> int { throw std::runtime_error("failed under the lock"); });
        } catch (const std::runtime_error&) {
        }
        part.get();
      },
      testing::ExitedWithCode(101), "poisoned");
}

}  // namespace
}  // namespace qm
