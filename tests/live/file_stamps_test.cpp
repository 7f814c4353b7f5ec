// What moved since a reply was kept, by the stamps and the change events
// (live/file_stamps.h): which events tell of writes the kept reply took
// already, by the time they were noted.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "live/file_stamps.h"
#include "sessions/sessions_watcher.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* moved_name(Moved moved) {
  switch (moved) {
    case Moved::nothing: return "nothing";
    case Moved::events_read: return "events_read";
    case Moved::state_file: return "state_file";
    case Moved::more: return "more";
  }
  return "?";
}

TEST(FileStamps, EventsNotedWithinAQuietPeriodOfTheReadTellNothingNew) {
  test::TempDir dir;
  const fs::path root = dir.path() / "sessions";
  const fs::path state = root / "session_a" / "state.json";
  test::write_file(root / "current", "session_a");
  test::write_file(state, R"({"ended":false})");
  fs::create_directories(dir.path() / "cardart");

  ReplySource kept;
  kept.inputs = probe_reply_inputs(root, 0);
  kept.inputs.art_watched = true;
  kept.by_current = true;
  kept.state_file = state;
  kept.state = file_stamp(state);
  kept.read_at = Clock::now();
  kept.inputs.sessions_changes = 40;
  kept.inputs.sessions_noted = 30;
  kept.inputs.sessions_noted_at = kept.read_at - 5s;
  const auto quiet = sessions::kSessionsQuietPeriod;

  struct Case {
    const char* what;
    uint64_t events;          // counted since the kept reply
    uint64_t noted;           // of them, noted with their time
    Clock::duration last_at;  // the last one noted, from the read
    bool state_moved;
    Moved rereadable;  // what moved when the reply can be made from state.json alone
    Moved otherwise;
  };
  const Case cases[] = {
      {"nothing", 0, 0, -5s, false, Moved::nothing, Moved::nothing},
      {"an event noted just after the read", 1, 1, 1ms, false, Moved::events_read, Moved::events_read},
      {"an event noted a quiet period after it", 1, 1, quiet, false, Moved::events_read, Moved::events_read},
      {"several, all within the quiet period", 3, 3, quiet - 1ms, false, Moved::events_read, Moved::events_read},
      {"an event noted later", 1, 1, quiet + 1ms, false, Moved::state_file, Moved::more},
      {"an event without its time", 1, 0, -5s, false, Moved::state_file, Moved::more},
      {"one noted in time, one without", 2, 1, 1ms, false, Moved::state_file, Moved::more},
      {"two noted, the last one late", 2, 2, quiet + 50ms, false, Moved::state_file, Moved::more},
      {"events in time, state.json moved", 1, 1, 1ms, true, Moved::state_file, Moved::more},
      {"no event, state.json moved", 0, 0, -5s, true, Moved::state_file, Moved::more},
  };
  for (const Case& c : cases) {
    ReplySource source = kept;
    if (c.state_moved) source.state.modified -= 1;
    ReplyInputs now = kept.inputs;
    now.sessions_changes += c.events;
    now.sessions_noted += c.noted;
    if (c.noted > 0) now.sessions_noted_at = kept.read_at + c.last_at;
    const uint64_t now_ms = 1765791300000;
    EXPECT_STREQ(moved_name(what_moved(source, now, now_ms, true)), moved_name(c.rereadable)) << c.what;
    EXPECT_STREQ(moved_name(what_moved(source, now, now_ms, false)), moved_name(c.otherwise)) << c.what;
  }
}

// The count and the times as the program notes them: an event counted by
// other means (none of the program's) has no time, and is told apart.
TEST(FileStamps, NotedEventsCarryTheirTime) {
  const SessionsChanges before = sessions_changes_now();
  const Clock::time_point at = Clock::now() + 3s;
  note_sessions_change(at);
  const SessionsChanges noted = sessions_changes_now();
  EXPECT_EQ(noted.count, before.count + 1);
  EXPECT_EQ(noted.noted, before.noted + 1);
  EXPECT_EQ(noted.last_noted_at, at);
  sessions_change_count().fetch_add(1);
  const SessionsChanges counted = sessions_changes_now();
  EXPECT_EQ(counted.count, before.count + 2);
  EXPECT_EQ(counted.noted, before.noted + 1);
  EXPECT_EQ(counted.last_noted_at, at);
}

}  // namespace
}  // namespace qm
