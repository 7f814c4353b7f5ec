// The sessions folder watcher: the event test, the burst rule of the emitter,
// and the whole road from a real file write to `sessions-changed` over the
// inotify watcher.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_watcher.h"
#include "sessions/sessions_watcher.h"
#include "test_support/temp_dir.h"
#include "test_support/files.h"
#include "test_support/wine.h"

namespace qm::sessions {
namespace {

using test::read_file;
using test::write_file;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Times of every call, shared with the threads that call it.
struct Calls {
  std::mutex lock;
  std::condition_variable changed;
  // One entry per call, in call order; tests compare the last entry with the time of their final
  // send.
  std::vector<Clock::time_point> times;

  void note() {
    {
      std::lock_guard<std::mutex> guard(lock);
      times.push_back(Clock::now());
    }
    changed.notify_all();
  }
  // Waits until at least `n` calls were made or `limit` passed; returns the count.
  size_t wait_for(size_t n, Clock::duration limit) {
    std::unique_lock<std::mutex> guard(lock);
    // The predicate form rides out spurious wakeups and returns as soon as n calls are recorded.
    // The count is returned even after a timeout, so callers compare it with what they expected.
    changed.wait_for(guard, limit, [&] { return times.size() >= n; });
    return times.size();
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(lock);
    return times.size();
  }
  // Needs at least one recorded call; callers use it only after wait_for has seen one.
  Clock::time_point last() {
    std::lock_guard<std::mutex> guard(lock);
    return times.back();
  }
};

// Matching looks at the final name, ignores case and a trailing slash, and rejects near-names,
// "..", the root and a final name with a byte that cannot appear in UTF-8. For a rename, either
// name can match. An empty list never matches.
TEST(SessionsChange, NamesThatMatter) {
  struct Case {
    std::vector<fs::path> paths;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{"/s/session_a/state.json"}, true},
      {{"/s/session_a/STATE.JSON"}, true},
      {{"/s/a/b/c/pending.json"}, true},
      {{"/s/current"}, true},
      {{"/s/Screen.Json"}, true},
      {{"/s/session_a/state.json/"}, true},
      {{"/s/session_a/upload.json"}, false},
      {{"/s/session_a/state.json.tmp"}, false},
      {{"/s/session_a/xstate.json"}, false},
      {{"/s/current/.."}, false},
      {{"/"}, false},
      {{"/s/st\xffte.json"}, false},
      {{"/s/\xff/state.json"}, true},  // only the last name must be Unicode
      {{"/s/a/state.tmp", "/s/a/state.json"}, true},  // a rename: old and new name
      {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_sessions_change(c.paths), c.expected)
        << (c.paths.empty() ? std::string("(none)") : c.paths.back().string());
  }
}

// Three relevant paths in one change send one message; the fault and the irrelevant path send
// nothing. Once the sender leaves scope, the second receive reports disconnected rather than
// another message.
TEST(SessionsChange, HandlerSendsOncePerChangeAndDropsFaults) {
  auto channel = std::make_shared<ChangeChannel>();
  {
    ChangeChannel::Sender sender(channel);
    on_sessions_fs_event(sender, platform::FileChange(std::vector<fs::path>{
                                     "/s/state.json", "/s/pending.json", "/s/current"}));
    on_sessions_fs_event(sender, platform::FileChange(make_error("queue overflowed")));
    on_sessions_fs_event(sender, platform::FileChange(std::vector<fs::path>{"/s/upload.json"}));
  }
  EXPECT_EQ(channel->receive(std::nullopt), ChangeChannel::Received::message);
  EXPECT_EQ(channel->receive(std::nullopt), ChangeChannel::Received::disconnected);
}

// The emitter on a thread of the test's own, so that its end can be awaited.
class EmitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_sender = std::make_unique<ChangeChannel::Sender>(m_channel);
    // The thread holds its own shared_ptr copies of the channel and the call record, so the
    // emitter keeps using them until it returns.
    m_thread = std::thread([channel = m_channel, calls = m_calls] {
      sessions_changed_emitter(channel, [calls] { calls->note(); });
    });
  }
  void TearDown() override {
    // The sender goes first: the emitter returns only once the channel has no sender, so joining
    // before this would block for good.
    m_sender.reset();
    if (m_thread.joinable()) m_thread.join();
  }

  std::shared_ptr<ChangeChannel> m_channel = std::make_shared<ChangeChannel>();
  std::shared_ptr<Calls> m_calls = std::make_shared<Calls>();
  std::unique_ptr<ChangeChannel::Sender> m_sender;
  std::thread m_thread;
};

// Sends 50 ms apart stay inside one burst. The single call must come at least kSessionsQuietPeriod
// after the last send, and the 400 ms wait checks that no second call follows.
TEST_F(EmitterTest, TenChangesFiftyMillisecondsApartGiveOneEventAfterTheLast) {
  Clock::time_point last_send;
  Clock::duration longest_gap{};
  for (int i = 0; i < 10; ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    const Clock::time_point now = Clock::now();
    if (i > 0) longest_gap = std::max(longest_gap, now - last_send);
    last_send = now;
    m_sender->send();
  }
  // A machine so busy that a 50 ms sleep took nearly the quiet period has
  // made separate bursts; that run shows nothing about this rule.
  if (longest_gap >= kSessionsQuietPeriod - 20ms) {
    GTEST_SKIP() << "a 50 ms sleep took "
                 << std::chrono::duration_cast<std::chrono::milliseconds>(longest_gap).count()
                 << " ms";
  }
  ASSERT_EQ(m_calls->wait_for(1, 2s), 1u);
  EXPECT_GE(m_calls->last() - last_send, kSessionsQuietPeriod);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(m_calls->count(), 1u);
}

// Two calls are expected, so the 500 ms of quiet after each burst of three must be longer than
// kSessionsQuietPeriod; the sends inside a burst count once.
TEST_F(EmitterTest, SeparateBurstsGiveOneEventEach) {
  for (int burst = 0; burst < 2; ++burst) {
    for (int i = 0; i < 3; ++i) m_sender->send();
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(m_calls->wait_for(2, 2s), 2u);
}

TEST_F(EmitterTest, EndsWithoutAnEventWhenTheSenderGoesMidBurst) {
  m_sender->send();
  // Dropping the sender before the quiet period ends must end the emitter without calling for the
  // pending change.
  m_sender.reset();
  m_thread.join();  // returns only because the emitter ended on its own
  EXPECT_EQ(m_calls->count(), 0u);
}

TEST_F(EmitterTest, EndsWhenTheSenderGoesWhileIdle) {
  std::this_thread::sleep_for(20ms);
  m_sender.reset();
  m_thread.join();
  EXPECT_EQ(m_calls->count(), 0u);
}

// The platform watcher over real folders.
class FileWatcherTest : public ::testing::Test {
 protected:
  // Shared with the handler, which runs on the watcher's thread. paths collects every reported
  // path in order, and faults counts changes that carried an error.
  struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<fs::path> paths;
    int faults = 0;
  };

  void SetUp() override {
    fs::create_directories(root());
    auto made = platform::create_file_watcher([seen = m_seen](const platform::FileChange& change) {
      {
        std::lock_guard<std::mutex> guard(seen->lock);
        if (change) {
          for (const fs::path& p : change.value()) seen->paths.push_back(p);
        } else {
          ++seen->faults;
        }
      }
      seen->changed.notify_all();
    });
    ASSERT_TRUE(made) << made.message();
    m_watcher = std::move(made).value();
  }

  fs::path root() const { return m_dir.path() / "sessions"; }

  // The match is exact, so the watcher must report absolute paths spelled as root() builds them.
  bool wait_for_path(const fs::path& path, Clock::duration limit = 3s) {
    std::unique_lock<std::mutex> guard(m_seen->lock);
    return m_seen->changed.wait_for(guard, limit, [&] {
      for (const fs::path& p : m_seen->paths) {
        if (p == path) return true;
      }
      return false;
    });
  }

  test::TempDir m_dir;
  std::shared_ptr<Seen> m_seen = std::make_shared<Seen>();
  std::unique_ptr<platform::FileWatcher> m_watcher;
};

TEST_F(FileWatcherTest, ReportsAbsolutePathsAtAnyDepth) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine reports nothing from the sub-folders of a subtree watch";
  }
  fs::create_directories(root() / "a" / "b");
  ASSERT_TRUE(m_watcher->watch(root()));
  write_file(root() / "a" / "b" / "state.json", "{}");
  EXPECT_TRUE(wait_for_path(root() / "a" / "b" / "state.json"));
}

TEST_F(FileWatcherTest, ReportsFilesOfAFolderThatArrivedWhole) {
  // A tree made outside the watch and moved in holds files the watch never saw
  // being written; the new folder's listing reports them.
  ASSERT_TRUE(m_watcher->watch(root()));
  const fs::path outside = m_dir.path() / "staging";
  fs::create_directories(outside / "inner");
  write_file(outside / "inner" / "state.json", "{}");
  fs::rename(outside, root() / "session_new");
  EXPECT_TRUE(wait_for_path(root() / "session_new" / "inner" / "state.json"));
  // ...and the folders that came with it are watched from now on.
  write_file(root() / "session_new" / "inner" / "screen.json", "{}");
  EXPECT_TRUE(wait_for_path(root() / "session_new" / "inner" / "screen.json"));
}

TEST_F(FileWatcherTest, UnwatchedTreeIsSilentAndMissingFolderFails) {
  // The trailing "." and the empty part name the same folder as root(), so the later unwatch of
  // root() must remove this watch.
  ASSERT_TRUE(m_watcher->watch(root() / "." / ""));  // the same tree, spelled otherwise
  ASSERT_TRUE(m_watcher->unwatch(root()));
  fs::create_directories(m_dir.path() / "other");
  ASSERT_TRUE(m_watcher->watch(m_dir.path() / "other"));
  write_file(root() / "state.json", "{}");
  write_file(m_dir.path() / "other" / "marker", "x");
  ASSERT_TRUE(wait_for_path(m_dir.path() / "other" / "marker"));
  // The marker was written after state.json and has already arrived, so a short 200 ms wait is
  // enough to show that the unwatched tree stays silent.
  EXPECT_FALSE(wait_for_path(root() / "state.json", 200ms));

  const Status missing = m_watcher->watch(m_dir.path() / "nope");
  ASSERT_FALSE(missing);
  // The message carries the system error number 2, meaning no such file or directory.
  EXPECT_NE(missing.message().find("(os error 2)"), std::string::npos) << missing.message();
  write_file(root() / "plain", "x");
  EXPECT_FALSE(m_watcher->watch(root() / "plain"));  // a file is not a folder
}

TEST_F(FileWatcherTest, AFolderMadeAgainNeedsANewWatch) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine keeps a watched folder that was deleted until its watch ends";
  }
  ASSERT_TRUE(m_watcher->watch(root()));
  EXPECT_TRUE(m_watcher->watching(root()));
  fs::remove_all(root());
  // Polls for up to 300 × 10 ms until the watcher notices the deletion and stops watching the
  // folder.
  for (int i = 0; i < 300 && m_watcher->watching(root()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(m_watcher->watching(root()));
  fs::create_directories(root());
  ASSERT_TRUE(m_watcher->watch(root()));
  EXPECT_TRUE(m_watcher->watching(root()));
  write_file(root() / "state.json", "{}");
  EXPECT_TRUE(wait_for_path(root() / "state.json"));
}

TEST_F(FileWatcherTest, DroppingTheWatcherStopsItsThread) {
  ASSERT_TRUE(m_watcher->watch(root()));
  write_file(root() / "a", "x");
  ASSERT_TRUE(wait_for_path(root() / "a"));
  m_watcher.reset();
  std::vector<fs::path> before;
  {
    std::lock_guard<std::mutex> guard(m_seen->lock);
    before = m_seen->paths;
  }
  // With the watcher gone, writing b must add nothing to the paths seen before it was dropped.
  write_file(root() / "b", "x");
  std::this_thread::sleep_for(100ms);
  std::lock_guard<std::mutex> guard(m_seen->lock);
  EXPECT_EQ(m_seen->paths, before);
  // The handler (and what it owns) went with the watcher.
  EXPECT_EQ(m_seen.use_count(), 1);
}

// From a file write to `sessions-changed`.
class SessionsWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root()); }

  fs::path root() const { return m_dir.path() / "sessions"; }

  // Records a test failure and returns nullptr when starting fails, so callers follow it with
  // ASSERT_TRUE.
  std::shared_ptr<SessionsWatcher> start(const std::optional<fs::path>& folder) {
    auto started = start_sessions_watcher([calls = m_calls] { calls->note(); }, folder);
    EXPECT_TRUE(started) << (started ? "" : started.message());
    return started ? started.value() : nullptr;
  }

  // The number of events once things have been quiet for a while.
  size_t settled_events(size_t expected) {
    m_calls->wait_for(expected, 2s);
    std::this_thread::sleep_for(400ms);
    return m_calls->count();
  }

  test::TempDir m_dir;
  std::shared_ptr<Calls> m_calls = std::make_shared<Calls>();
};

TEST_F(SessionsWatcherTest, BurstOfTenStateWritesGivesOneEvent) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine reports nothing from the sub-folders of a subtree watch";
  }
  fs::create_directories(root() / "session_a");
  auto watcher = start(root());
  ASSERT_TRUE(watcher);
  // Ten writes 10 ms apart fall inside one burst, so only one event may follow.
  for (int i = 0; i < 10; ++i) {
    write_file(root() / "session_a" / "state.json", "{\"turn\":" + std::to_string(i) + "}");
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(settled_events(1), 1u);
}

TEST_F(SessionsWatcherTest, OtherFilesGiveNoEvent) {
  fs::create_directories(root() / "session_a");
  auto watcher = start(root());
  ASSERT_TRUE(watcher);
  // Neither upload.json nor a name ending in .tmp is a relevant name, so even after settling the
  // count stays at zero.
  write_file(root() / "session_a" / "upload.json", "{}");
  write_file(root() / "session_a" / "state.json.tmp", "{}");
  EXPECT_EQ(settled_events(0), 0u);
}

TEST_F(SessionsWatcherTest, EachRelevantWayOfChangingGivesOneEvent) {
  auto watcher = start(root());
  ASSERT_TRUE(watcher);
  size_t expected = 0;
  // Each act must add exactly one event; settling after every step keeps one step's event from
  // being counted in the next.
  const auto step = [&](const char* what, const std::function<void()>& act) {
    act();
    ++expected;
    EXPECT_EQ(settled_events(expected), expected) << what;
  };
  step("a file in a sub-folder made a moment before", [&] {
    fs::create_directories(root() / "session_b");
    write_file(root() / "session_b" / "state.json", "{}");
  });
  step("a name in capitals", [&] { write_file(root() / "session_b" / "STATE.JSON", "{}"); });
  // Writing state.tmp alone is irrelevant; the rename's new name state.json is what gives the
  // event.
  step("a temporary file renamed", [&] {
    write_file(root() / "session_b" / "state.tmp", "{}");
    fs::rename(root() / "session_b" / "state.tmp", root() / "session_b" / "state.json");
  });
  step("pending.json deep below", [&] {
    fs::create_directories(root() / "x" / "y");
    write_file(root() / "x" / "y" / "pending.json", "{}");
  });
  // Two relevant files written back to back fall inside one burst and give one event.
  step("current and screen.json together", [&] {
    write_file(root() / "current", "session_b");
    write_file(root() / "screen.json", "{}");
  });
}

TEST_F(SessionsWatcherTest, FollowsTheSessionsFolder) {
  const fs::path other = m_dir.path() / "elsewhere";
  fs::create_directories(other);
  auto watcher = start(root());
  ASSERT_TRUE(watcher);
  // After the move, writes in the former root give nothing and writes in the new folder give one
  // event.
  rewatch_sessions_root(*watcher, root(), other);
  write_file(root() / "state.json", "{}");
  EXPECT_EQ(settled_events(0), 0u);
  write_file(other / "state.json", "{}");
  EXPECT_EQ(settled_events(1), 1u);

  testing::internal::CaptureStderr();
  // Moving to a missing folder logs a line on stderr that starts with this prefix. Afterwards the
  // count stays at one: a write in the former folder brings no event.
  rewatch_sessions_root(*watcher, other, m_dir.path() / "missing");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.rfind("[companion] cannot watch " + (m_dir.path() / "missing").string() + ": ", 0),
            0u)
      << log;
  write_file(other / "state.json", "{}");
  EXPECT_EQ(settled_events(1), 1u);
}

TEST_F(SessionsWatcherTest, StartsWithoutAFolderAndFailsOnAMissingOne) {
  // Started with no folder, the watcher watches nothing until a rewatch from no folder to root()
  // starts it.
  auto idle = start(std::nullopt);
  ASSERT_TRUE(idle);
  rewatch_sessions_root(*idle, std::nullopt, root());
  write_file(root() / "current", "x");
  EXPECT_EQ(settled_events(1), 1u);

  // Starting on a missing folder fails outright, with the system's no-such-file error number in
  // the message.
  auto failed = start_sessions_watcher([] {}, m_dir.path() / "missing");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.message().find("(os error 2)"), std::string::npos);
}

}  // namespace
}  // namespace qm::sessions
