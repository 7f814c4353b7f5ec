// The worker facility: jobs in order on one named thread that is not the
// caller's, a stop that drops what has not begun and ends a loop at once,
// finish() that runs what is queued, a worker dropped by its own job, and
// many workers started and stopped at once (the pattern that lost threads
// started and let go one per job).

#include "platform/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::platform {
namespace {

using namespace std::chrono_literals;

// A gate a job waits at until the test opens it.
class Gate {
 public:
  void open() {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return m_open; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false;
};

TEST(Worker, RunsJobsInOrderOnOneThreadOfItsOwn) {
  Worker worker("qm-test");
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::promise<void> done;
  for (int n = 0; n < 100; ++n) {
    ASSERT_TRUE(worker.post([&, n] {
      order.push_back(n);
      threads.push_back(std::this_thread::get_id());
      EXPECT_TRUE(worker.on_worker_thread());
      if (n == 99) done.set_value();
    }));
  }
  done.get_future().get();
  EXPECT_FALSE(worker.on_worker_thread());
  ASSERT_EQ(order.size(), 100u);
  for (int n = 0; n < 100; ++n) EXPECT_EQ(order[static_cast<size_t>(n)], n);
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(Worker, StopFinishesTheJobUnderWayAndDropsTheRestUnrun) {
  auto worker = std::make_unique<Worker>("qm-test");
  Gate started, release;
  std::atomic<int> ran{0};
  // What a dropped job holds is let go: the count of live tokens falls back.
  auto token = std::make_shared<int>(0);
  ASSERT_TRUE(worker->post([&] {
    started.open();
    release.wait();
    ++ran;
  }));
  for (int n = 0; n < 10; ++n) ASSERT_TRUE(worker->post([&, token] { ++ran; }));
  started.wait();
  EXPECT_EQ(token.use_count(), 11);
  worker->stop();
  EXPECT_EQ(token.use_count(), 1);
  const Status late = worker->post([&] { ++ran; });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.message(), "The worker qm-test has stopped.");
  release.open();
  worker->join();
  EXPECT_EQ(ran.load(), 1);
  worker.reset();
}

TEST(Worker, FinishRunsWhatIsQueuedAndThenEnds) {
  Worker worker("qm-test");
  Gate release;
  std::atomic<int> ran{0};
  ASSERT_TRUE(worker.post([&] { release.wait(); }));
  for (int n = 0; n < 50; ++n) ASSERT_TRUE(worker.post([&] { ++ran; }));
  std::thread opener([&] { release.open(); });
  worker.finish();
  opener.join();
  EXPECT_EQ(ran.load(), 50);
  EXPECT_FALSE(worker.post([] {}));
}

TEST(Worker, ALoopEndsAtItsStopAndItsWakeIsCalled) {
  Worker worker("qm-test-loop");
  std::atomic<int> passes{0};
  std::atomic<bool> woken{false};
  Gate first_pass;
  ASSERT_TRUE(worker.post_loop(
      [&](const WorkerStop& stop) {
        // A pass far longer than any test: only the stop ends the wait.
        while (!stop.requested()) {
          if (++passes == 1) first_pass.open();
          if (stop.wait_for(std::chrono::hours(1))) break;
        }
      },
      [&] { woken = true; }));
  first_pass.wait();
  worker.stop();
  worker.join();
  EXPECT_EQ(passes.load(), 1);
  EXPECT_TRUE(woken.load());
}

TEST(Worker, NeverStartedWorkerEndsAtOnce) {
  Worker worker("qm-test-idle");
  worker.stop();
  worker.join();
  EXPECT_FALSE(worker.post([] {}));
}

TEST(Worker, AJobThatThrowsLeavesTheWorkerRunning) {
  Worker worker("qm-test");
  std::promise<int> after;
  ASSERT_TRUE(worker.post([] { throw std::runtime_error("the job failed"); }));
  ASSERT_TRUE(worker.post([&] { after.set_value(7); }));
  EXPECT_EQ(after.get_future().get(), 7);
}

// An owner let go by its worker's own job: the worker is dropped on its own
// thread, which does not wait for itself and ends after that job.
TEST(Worker, DroppedByItsOwnJobEndsAfterIt) {
  struct Owner {
    Worker worker{"qm-test-owner"};
  };
  std::promise<void> dropped;
  auto owner = std::make_shared<Owner>();
  Owner* raw = owner.get();
  ASSERT_TRUE(raw->worker.post([keep = std::move(owner), &dropped]() mutable {
    keep.reset();  // the last owner: the worker goes here, on its own thread
    dropped.set_value();
  }));
  dropped.get_future().get();
}

// Many workers, each started by a job, given a few jobs and dropped at once,
// from several threads: every queued job before the end either ran or was
// dropped with its owner, none is lost running, and every end returns.
TEST(Worker, StressManyWorkersStartedAndEndedAtOnce) {
  constexpr int kRounds = 200;
  constexpr int kJobs = 5;
  std::atomic<int> ran{0};
  std::vector<std::thread> drivers;
  std::atomic<int> answered_rounds{0};
  for (int d = 0; d < 4; ++d) {
    drivers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        Gate release;  // outlives the worker, whose job may still wait at it
        Worker worker("qm-stress");
        std::promise<void> last;
        for (int n = 0; n < kJobs; ++n) {
          ASSERT_TRUE(worker.post([&, n] {
            ++ran;
            if (n == kJobs - 1) last.set_value();
          }));
        }
        // Every job posted before this wait has run: none was lost.
        last.get_future().get();
        ++answered_rounds;
        // Half the rounds end with a job still queued behind a running one.
        if (round % 2 == 0) {
          ASSERT_TRUE(worker.post([&] { release.wait(); }));
          ASSERT_TRUE(worker.post([&] { ++ran; }));
          worker.stop();
          release.open();
        }
      }
    });
  }
  for (auto& t : drivers) t.join();
  EXPECT_EQ(answered_rounds.load(), 4 * kRounds);
  // The jobs queued behind a stop may have run or been dropped; the others ran.
  EXPECT_GE(ran.load(), 4 * kRounds * kJobs);
  EXPECT_LE(ran.load(), 4 * kRounds * kJobs + 4 * kRounds / 2);
}

// The end of the program: every worker is told to stop and those that end
// within the grace are joined; one held in a call that cannot be cut short
// does not hold up the end past it.
TEST(Worker, StopAllEndsLoopsAndDoesNotWaitOnAHeldJob) {
  auto loop = std::make_unique<Worker>("qm-test-loop");
  auto held = std::make_unique<Worker>("qm-test-held");
  Gate loop_running, held_running, release;
  ASSERT_TRUE(loop->post_loop([&](const WorkerStop& stop) {
    loop_running.open();
    while (!stop.wait_for(std::chrono::hours(1))) {
    }
  }));
  ASSERT_TRUE(held->post([&] {
    held_running.open();
    release.wait();
  }));
  loop_running.wait();
  held_running.wait();
  stop_all_workers(50ms);
  // The loop has ended and been joined: its owner's join returns at once.
  loop->join();
  loop.reset();
  EXPECT_FALSE(held->post([] {}));
  release.open();
  held.reset();
}

}  // namespace
}  // namespace qm::platform
