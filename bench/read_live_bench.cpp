// What `read_live` reads on every refresh: the session status of a sessions
// folder whose current match has a 1 MB state.json, with 10,000 pictures in
// the card-art folder beside it. Beside it, the bare cost of the same work:
// reading the same state.json bytes and parsing them with simdjson, and
// listing the pictures with their sizes and times.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "live/read_live_worker.h"
#include "live/reply_cache.h"
#include "bench_padded_read.h"
#include "bench_temp_dir.h"
#include "bench_thread_cpu.h"
#include "carddb/card_art.h"
#include "common/file_time.h"
#include "common/json_reader.h"
#include "common/text.h"
#include "platform/heap_memory.h"
#include "shell/bridge.h"
#include "shell/headless_shell.h"
#include "sessions/session_status.h"
#include "sessions/state_document.h"
#include "sessions/state_text.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kStateBytes = 1 << 20;
constexpr int kPictures = 10000;

nlohmann::json card_instance(int id) {
  return {{"id", id},
          {"key", "Card" + std::to_string(id % 3000) + "_Std"},
          {"name", "Card number " + std::to_string(id % 3000)},
          {"creator", id % 11 == 0 ? nlohmann::json("Card7_Std") : nlohmann::json(nullptr)},
          {"container", "Deck"}};
}

// A match document of the plugin's shape, grown until it is 1 MB; or the
// file QM_BENCH_STATE names (a fixture of another size, as the plugin lays
// it out).
std::string match_document() {
  if (const char* file = std::getenv("QM_BENCH_STATE")) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  nlohmann::json players = nlohmann::json::array();
  for (int p = 0; p < 2; ++p) {
    nlohmann::json decklist = nlohmann::json::array();
    for (int i = 0; i < 40; ++i) {
      decklist.push_back({{"key", "Card" + std::to_string(i * 7 + p) + "_Std"},
                          {"name", "Card number " + std::to_string(i * 7 + p)},
                          {"copies", 3},
                          {"remaining", 2},
                          {"role", i == 0 ? "Commander" : "Main"},
                          {"deduced", false}});
    }
    players.push_back({{"index", p},
                       {"isLocal", p == 0},
                       {"isBot", false},
                       {"name", p == 0 ? "me" : "them"},
                       {"userId", "u" + std::to_string(p)},
                       {"rank", "Gold"},
                       {"deckName", "Deck " + std::to_string(p)},
                       {"hidden", p == 1},
                       {"mana", 5},
                       {"baseMana", 6},
                       {"decklist", decklist},
                       {"deck", nlohmann::json::array()},
                       {"hand", nlohmann::json::array()},
                       {"graveyard", nlohmann::json::array()},
                       {"created", nlohmann::json::array()},
                       {"mulligan", {{"active", false}, {"thrown", nlohmann::json::array()}}}});
  }
  nlohmann::json doc = {{"players", players},  {"local", 0},      {"opponent", 1},
                        {"result", nullptr},   {"ended", false},  {"endReason", nullptr},
                        {"events", 1234},      {"snapshots", 99}, {"updatedMs", 1765791300000},
                        {"phase", "Main"},     {"matchType", "Ranked"},
                        {"online", true},      {"flags", {{"isBotMatch", false}, {"isPracticeBot", false}}}};
  int id = 0;
  const char* zones[] = {"deck", "graveyard", "hand", "created"};
  while (doc.dump().size() < kStateBytes) {
    for (int k = 0; k < 64; ++k, ++id) {
      doc["players"][id % 2][zones[(id / 2) % 4]].push_back(card_instance(id));
    }
  }
  return doc.dump();
}

struct GeneratedSessions {
  qm::bench::TempDir dir;
  fs::path root;
  fs::path state;
  fs::path art;

  GeneratedSessions() {
    root = dir.path() / "sessions";
    art = dir.path() / "cardart";
    state = root / "session_a" / "state.json";
    fs::create_directories(root / "session_a");
    fs::create_directories(art);
    qm::bench::write_file(root / "current", "session_a\n");
    qm::bench::write_file(state, match_document());
    const std::string picture(256, 'p');
    for (int i = 0; i < kPictures; ++i) {
      qm::bench::write_file(art / ("Card" + std::to_string(i) + "_Std.png"), picture);
    }
  }
};

// A shell for the kept-reply bench, never freed, as the program's is not.
struct KeptShell {
  qm::shell::HeadlessShell* shell = new qm::shell::HeadlessShell;
  std::vector<std::shared_ptr<qm::AppState>> states;
};

GeneratedSessions& generated() {
  static GeneratedSessions sessions;
  return sessions;
}

// The application over the generated sessions, on a kept shell, with the
// match-data services of the pages' calls. Its state stays with the shell.
struct KeptApp {
  explicit KeptApp(KeptShell& keep) {
    runtime->shell = keep.shell;
    runtime->state = std::make_shared<qm::AppState>(generated().root, qm::RootSource::override_);
    keep.states.push_back(runtime->state);
    services.game_start_ms = [] { return std::optional<uint64_t>(); };
    services.read_status = [](const fs::path& root, const std::optional<qm::ArtInfo>* art) {
      return qm::read_session_status(root, qm::SessionReadInputs{qm::now_unix_ms(), true, art});
    };
  }
  std::shared_ptr<qm::AppRuntime> runtime = std::make_shared<qm::AppRuntime>();
  qm::AppHandle app{runtime};
  qm::MatchDataServices services;
};

void BM_ReadSessionStatus(benchmark::State& state) {
  const GeneratedSessions& g = generated();
  const qm::SessionReadInputs inputs{qm::now_unix_ms(), true};
  for (auto _ : state) {
    qm::SessionStatus status = qm::read_session_status(g.root, inputs);
    if (!status.state || !status.art) state.SkipWithError("no state or no art signature");
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(g.state)));
}
BENCHMARK(BM_ReadSessionStatus)->Unit(benchmark::kMillisecond);

// The status as the page receives it, text included.
void BM_ReadSessionStatusReplyText(benchmark::State& state) {
  const GeneratedSessions& g = generated();
  const qm::SessionReadInputs inputs{qm::now_unix_ms(), true};
  for (auto _ : state) {
    std::string text = qm::session_status_json(qm::read_session_status(g.root, inputs));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReadSessionStatusReplyText)->Unit(benchmark::kMillisecond);

// The reply as it reaches the page: the status as reply text (the checked
// state.json text put in as read), in the bridge's signed message, as the
// string literal handed to the page's script.
void BM_ReadLiveMessageToPage(benchmark::State& state) {
  const GeneratedSessions& g = generated();
  const qm::SessionReadInputs inputs{qm::now_unix_ms(), true};
  for (auto _ : state) {
    const std::string text = qm::session_status_reply_text(qm::read_session_status(g.root, inputs));
    std::string literal =
        qm::shell::js_string_literal(qm::shell::value_reply_message(7, text, std::string()));
    benchmark::DoNotOptimize(literal);
  }
}
BENCHMARK(BM_ReadLiveMessageToPage)->Unit(benchmark::kMillisecond);

// The same reply when the page already holds it: read, signed, answered short.
void BM_ReadLiveUnchanged(benchmark::State& state) {
  const GeneratedSessions& g = generated();
  const qm::SessionReadInputs inputs{qm::now_unix_ms(), true};
  const std::string held =
      qm::shell::reply_signature(qm::session_status_reply_text(qm::read_session_status(g.root, inputs)));
  for (auto _ : state) {
    const std::string text = qm::session_status_reply_text(qm::read_session_status(g.root, inputs));
    std::string literal = qm::shell::js_string_literal(qm::shell::value_reply_message(7, text, held));
    benchmark::DoNotOptimize(literal);
  }
}
BENCHMARK(BM_ReadLiveUnchanged)->Unit(benchmark::kMillisecond);

// `read_live` as the pages call it, with the kept reply: a poll that finds
// nothing new (the stamps of the files and the change counts unchanged),
// answered short to a page that holds the reply.
void BM_ReadLiveKeptUnchanged(benchmark::State& state) {
  static KeptShell keep;  // the watcher threads outlive the benchmark
  const KeptApp kept(keep);
  const qm::AppHandle& app = kept.app;
  const qm::MatchDataServices& services = kept.services;
  qm::LiveReplyCache cache;
  const auto first = cache.reply(app, app.state(), services);
  for (auto _ : state) {
    const auto reply = cache.reply(app, app.state(), services);
    std::string message = qm::shell::value_reply_message(7, reply->text(), first->signature, reply->signature);
    benchmark::DoNotOptimize(message);
  }
  if (cache.reads() != 1) state.SkipWithError("the kept reply was read again");
}
BENCHMARK(BM_ReadLiveKeptUnchanged)->Unit(benchmark::kMicrosecond);

// `read_live` as the pages call it after the plugin rewrote state.json with
// the same bytes (a new time): only that file is read again, and the reply
// goes to a page that holds the state without it. Each round sets a new
// time on the file, outside the timing.
void BM_ReadLiveRewrittenSameBytes(benchmark::State& state) {
  const GeneratedSessions& g = generated();
  static KeptShell keep;  // the watcher threads outlive the benchmark
  const KeptApp kept(keep);
  const qm::AppHandle& app = kept.app;
  const qm::MatchDataServices& services = kept.services;
  qm::LiveReplyCache cache;
  const auto first = cache.reply(app, app.state(), services);
  const std::optional<std::string> held = first->state_digest;
  uint64_t ms = qm::now_unix_ms() - 3600000;
  for (auto _ : state) {
    state.PauseTiming();
    fs::last_write_time(g.state, qm::file_time_from_unix_ms(ms += 1000));
    state.ResumeTiming();
    const auto reply = cache.reply(app, app.state(), services);
    const qm::LiveReplyForm form = qm::live_reply_form(reply, held);
    std::string message = qm::shell::value_reply_message(7, *form.text, first->digest_signature, form.signature);
    benchmark::DoNotOptimize(message);
  }
  if (cache.reads() != 1) state.SkipWithError("the folder was read whole again");
}
BENCHMARK(BM_ReadLiveRewrittenSameBytes)->Unit(benchmark::kMillisecond);

// The plugin's file and its next version: a later time, one more event, a
// card drawn from the deck into the hand.
std::array<std::string, 2> match_versions() {
  std::array<std::string, 2> versions{match_document(), std::string()};
  // Members in the file's order, as the plugin keeps them.
  nlohmann::ordered_json next = nlohmann::ordered_json::parse(versions[0]);
  next["updatedMs"] = next["updatedMs"].get<uint64_t>() + 2000;
  next["events"] = next["events"].get<uint64_t>() + 1;
  next["players"][0]["hand"].push_back(next["players"][0]["deck"].back());
  next["players"][0]["deck"].erase(next["players"][0]["deck"].size() - 1);
  // A fixture's next version keeps its layout.
  versions[1] = std::getenv("QM_BENCH_STATE") ? next.dump(2) : next.dump();
  return versions;
}

// The match file changing between the two versions on the kept
// application, with the reply cache that reads it; the first version is read
// once, and its state is the one the pages hold.
struct ChangingMatch {
  explicit ChangingMatch(KeptShell& keep) : kept(keep) {
    qm::bench::write_file(generated().state, versions[0]);
    held = read()->state_digest;
  }
  ~ChangingMatch() { qm::bench::write_file(generated().state, versions[0]); }
  std::shared_ptr<const qm::LiveReply> read() {
    return cache.reply(kept.app, kept.app.state(), kept.services);
  }
  // Writes the version whose turn it is, a second after the one before.
  void write_next() {
    qm::bench::write_file(generated().state, versions[turn]);
    fs::last_write_time(generated().state, qm::file_time_from_unix_ms(ms += 1000));
    turn = 1 - turn;
  }

  const KeptApp kept;
  const std::array<std::string, 2> versions = match_versions();
  qm::LiveReplyCache cache;
  std::optional<std::string> held;
  uint64_t ms = qm::now_unix_ms() - 3600000;
  size_t turn = 1;
};

// `read_live` as the pages call it while the match really changes: the
// plugin's file and its next version (a later time, one more event, a card
// drawn from the deck into the hand) written in turn, each read whole and
// answered to a page that holds the version before it, with the changes
// from that one. Each round writes the file outside the timing.
void BM_ReadLiveRealChange(benchmark::State& state) {
  static KeptShell keep;  // the watcher threads outlive the benchmark
  ChangingMatch match(keep);
  size_t sent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    match.write_next();
    state.ResumeTiming();
    const auto reply = match.read();
    const qm::LiveReplyForm form = qm::live_reply_form(reply, match.held);
    std::string message = qm::shell::value_reply_message(7, *form.text, std::string(), form.signature);
    sent = message.size();
    match.held = reply->state_digest;
    benchmark::DoNotOptimize(message);
  }
  state.counters["message_bytes"] = static_cast<double>(sent);
}
BENCHMARK(BM_ReadLiveRealChange)->Unit(benchmark::kMillisecond);

// A real change as the program meets it with the viewer and both sheets
// shown: a poll reads the new file before the watcher's change event comes
// (the event waits for the folder to be quiet), then the event brings all
// three pages, each holding the version before. Each asks in turn and gets
// its form as the message the page receives, checked as UTF-8 as the
// transport checks it. `whole_reads` counts the whole reads per change.
void BM_ReadLiveRealChangeThreePages(benchmark::State& state) {
  static KeptShell keep;  // the watcher threads outlive the benchmark
  ChangingMatch match(keep);
  const uint64_t reads_before = match.cache.reads();
  for (auto _ : state) {
    state.PauseTiming();
    match.write_next();
    state.ResumeTiming();
    std::optional<std::string> next_held;
    for (int ask = 0; ask < 4; ++ask) {
      if (ask == 1) qm::sessions_change_count().fetch_add(1);  // the change event
      const auto reply = match.read();
      const qm::LiveReplyForm form = qm::live_reply_form(reply, match.held);
      std::string message = qm::shell::value_reply_message(7, *form.text, std::string(), form.signature);
      if (!qm::is_valid_utf8(message)) state.SkipWithError("the message is not UTF-8");
      next_held = reply->state_digest;
      benchmark::DoNotOptimize(message);
    }
    match.held = next_held;
  }
  state.counters["whole_reads"] = static_cast<double>(match.cache.reads() - reads_before) /
                                  static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadLiveRealChangeThreePages)->Unit(benchmark::kMillisecond);

// A page of the program as `read_live` sees it: the digest of the state it
// holds, and the signature of the reply it last took (the bridge's `have`).
struct ProgramPage {
  std::optional<std::string> held;
  std::string sig;
};

// The program's read path whole: the kept reply read by the read-live worker
// (its own thread, "qm-read-live", as the program makes it), each page's call
// answered as the bridge answers it on that thread (the reply message made
// with the page's `have`), with the heap set as the program sets it at its
// start (blocks of 256 KiB and more get pages of their own). The match file
// is replaced as the plugin replaces it (a temporary file renamed over it),
// and the change event is the real watcher's, noted as the program notes it.
struct ProgramMatch {
  explicit ProgramMatch(KeptShell& keep) : kept(keep) {
    qm::bench::write_file(generated().state, versions[0]);
    worker = std::make_shared<qm::ReadLiveWorker>(
        [this] {
          auto reply = cache.reply(kept.app, kept.app.state(), kept.services);
          last = reply;
          return reply;
        },
        [] {
          qm::release_spare_state_document();
          qm::release_spare_state_text();
          qm::platform::release_free_memory();
        });
    for (ProgramPage& page : pages) ask({&page});
    for (ProgramPage& page : pages) ask({&page});  // each holds the first version now
  }
  ~ProgramMatch() {
    worker.reset();
    qm::bench::write_file(generated().state, versions[0]);
  }

  // Each page asks, all at once (as an event brings them), and takes its
  // answer; returns once all are answered.
  void ask(const std::vector<ProgramPage*>& asking) {
    std::vector<std::future<void>> answered;
    for (ProgramPage* page : asking) {
      auto done = std::make_shared<std::promise<void>>();
      answered.push_back(done->get_future());
      const std::optional<std::string> have = page->sig;
      const auto answer = [done, have, page](std::shared_ptr<const std::string> text, std::string signature) {
        std::string message = qm::shell::value_reply_message(7, *text, have, signature);
        benchmark::DoNotOptimize(message);
        page->sig = std::move(signature);
        done->set_value();
      };
      worker->ask(qm::shell::Responder([done](qm::shell::Reply) { done->set_value(); }, {}, answer),
                  page->held.value_or(std::string()));
    }
    for (auto& answer : answered) answer.get();
    for (ProgramPage* page : asking) page->held = last->state_digest;
  }

  // Replaces the file with the version whose turn it is.
  void write_next() {
    const fs::path temporary = generated().state.string() + ".tmp";
    qm::bench::write_file(temporary, versions[turn]);
    fs::rename(temporary, generated().state);
    turn = 1 - turn;
  }

  // Waits for the watcher's change event of the file just replaced.
  bool wait_for_event(uint64_t events_before) {
    for (int i = 0; i < 2000; ++i) {
      if (qm::sessions_change_count().load() != events_before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  const KeptApp kept;
  const std::array<std::string, 2> versions = match_versions();
  qm::LiveReplyCache cache;
  std::shared_ptr<const qm::LiveReply> last;
  std::shared_ptr<qm::ReadLiveWorker> worker;
  std::array<ProgramPage, 3> pages;
  size_t turn = 1;
};

// A real change as the program meets it, with the viewer and both sheets
// shown: the file replaced; with the argument 1, one page's poll falls
// between the replacement and the watcher's event (which waits for the
// folder to be quiet), with 0 none does; the event brings all three pages at
// once; then the other pages' polls come. The time given is that of the
// read-live thread alone, per change, as the program's measurement counts it.
void BM_ReadLiveRealChangeProgram(benchmark::State& state) {
  qm::platform::keep_large_blocks_apart(256 * 1024);
  static KeptShell keep;  // the watcher threads outlive the benchmark
  ProgramMatch match(keep);
  const bool poll_first = state.range(0) != 0;
  const uint64_t reads_before = match.cache.reads();
  const uint64_t compares_before = match.cache.state_compares();
  std::array<ProgramPage*, 3> all{&match.pages[0], &match.pages[1], &match.pages[2]};
  for (auto _ : state) {
    const uint64_t events = qm::sessions_change_count().load();
    match.write_next();
    const auto cpu_before = qm::bench::thread_cpu_ns("qm-read-live");
    if (poll_first) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well within the quiet period
      match.ask({all[0]});
    }
    if (!match.wait_for_event(events)) state.SkipWithError("no change event came");
    match.ask({all.begin(), all.end()});
    match.ask({all[1]});
    match.ask({all[2]});
    if (!poll_first) match.ask({all[0]});
    const auto cpu_after = qm::bench::thread_cpu_ns("qm-read-live");
    if (!cpu_before || !cpu_after) {
      state.SkipWithError("the read-live thread is not to be found");
      break;
    }
    state.SetIterationTime(static_cast<double>(*cpu_after - *cpu_before) * 1e-9);
  }
  const auto per_change = [&](uint64_t n) { return static_cast<double>(n) / static_cast<double>(state.iterations()); };
  state.counters["whole_reads"] = per_change(match.cache.reads() - reads_before);
  state.counters["same_bytes_compares"] = per_change(match.cache.state_compares() - compares_before);
}
BENCHMARK(BM_ReadLiveRealChangeProgram)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor, part 1: read the same bytes (one open, status and read) and
// parse them with simdjson's validating parser.
void BM_BareReadAndParseState(benchmark::State& state) {
  const GeneratedSessions& g = generated();
  simdjson::dom::parser parser;
  std::string buffer;
  for (auto _ : state) {
    const int fd = ::open(g.state.c_str(), O_RDONLY | O_CLOEXEC);
    const auto bytes = fd < 0 ? std::nullopt : qm::bench::read_padded(fd, buffer);
    if (fd >= 0) ::close(fd);
    if (!bytes) {
      state.SkipWithError("state.json cannot be opened");
      break;
    }
    simdjson::dom::element value;
    if (parser.parse(bytes->data(), bytes->size(), false).get(value) != simdjson::SUCCESS) {
      state.SkipWithError("state.json did not parse");
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(g.state)));
}
BENCHMARK(BM_BareReadAndParseState)->Unit(benchmark::kMillisecond);

// The same bytes read through a stream and parsed with nlohmann-json.
void BM_StreamReadAndNlohmannParseState(benchmark::State& state) {
  const GeneratedSessions& g = generated();
  for (auto _ : state) {
    const std::string text = qm::bench::read_file(g.state);
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_StreamReadAndNlohmannParseState)->Unit(benchmark::kMillisecond);

// The same bytes through the program's strict reader (depth limit, key
// order, byte-order-mark rule), to split the difference to the floor.
void BM_StrictParseState(benchmark::State& state) {
  const GeneratedSessions& g = generated();
  const std::string text = qm::bench::read_file(g.state);
  for (auto _ : state) {
    auto value = qm::parse_json_strict(text, {.bom = qm::Bom::strip_one});
    if (!value) state.SkipWithError("state.json did not parse");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_StrictParseState)->Unit(benchmark::kMillisecond);

// The art signature alone.
void BM_ArtSignature(benchmark::State& state) {
  const GeneratedSessions& g = generated();
  for (auto _ : state) {
    auto info = qm::card_art_signature(g.art);
    if (!info) state.SkipWithError("no art signature");
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_ArtSignature)->Unit(benchmark::kMillisecond);

// The floor, part 2: list the pictures with their sizes and times.
void BM_BareArtListing(benchmark::State& state) {
  const GeneratedSessions& g = generated();
  for (auto _ : state) {
    uint64_t sum = 0;
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(g.art)) {
      struct stat info {};
      if (::stat(entry.path().c_str(), &info) == 0) {
        sum += static_cast<uint64_t>(info.st_size) + static_cast<uint64_t>(info.st_mtim.tv_nsec);
        ++count;
      }
    }
    benchmark::DoNotOptimize(sum);
    if (count != kPictures) state.SkipWithError("wrong picture count");
  }
}
BENCHMARK(BM_BareArtListing)->Unit(benchmark::kMillisecond);

// The least the listing can cost: one status call per entry on the folder's
// descriptor.
void BM_BareArtListingAt(benchmark::State& state) {
  const GeneratedSessions& g = generated();
  for (auto _ : state) {
    DIR* dir = ::opendir(g.art.c_str());
    uint64_t sum = 0;
    size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      struct stat info {};
      if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0) {
        sum += static_cast<uint64_t>(info.st_size) + static_cast<uint64_t>(info.st_mtim.tv_nsec);
        ++count;
      }
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(sum);
    if (count != kPictures) state.SkipWithError("wrong picture count");
  }
}
BENCHMARK(BM_BareArtListingAt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
