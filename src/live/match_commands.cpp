#include "live/match_commands.h"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "live/read_live_worker.h"
#include "live/reply_cache.h"
#include "app_core/fatal.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/text.h"
#include "gamewindow/game_exe.h"
#include "platform/known_folders.h"
#include "common/file_time.h"
#include "platform/processes.h"
#include "sessions/tracking_prefs.h"
#include "sessions/screen_state.h"
#include "sessions/sessions_root.h"
#include "sessions/sessions_watcher.h"
#include "sessions/state_document.h"
#include "sessions/state_text.h"
#include "shell/asset_scope.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

bool is_existing_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);  // links followed
}

OptionalFolder existing_folder(const OptionalFolder& folder) {
  if (folder && is_existing_folder(*folder)) return folder;
  return std::nullopt;
}

std::optional<std::string> display(const OptionalFolder& path) {
  if (!path) return std::nullopt;
  return path_display(*path);
}

// The components of a path, an empty last one (a trailing separator) left out.
std::vector<fs::path::string_type> components(const fs::path& path) {
  std::vector<fs::path::string_type> out;
  for (const fs::path& part : path) out.push_back(part.native());
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

bool same_folder_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

OrderedJson sessions_root_info_json(const SessionsRootInfo& info) {
  const auto text = [](const std::optional<std::string>& v) -> OrderedJson {
    if (!v) return nullptr;
    return *v;
  };
  OrderedJson out = OrderedJson::object();
  out["sessionsRoot"] = text(info.sessionsRoot);
  out["detected"] = text(info.detected);
  out["dataRoot"] = text(info.dataRoot);
  out["exists"] = info.exists;
  out["source"] = root_source_text(info.source);
  return out;
}

MatchDataServices default_match_data_services() {
  MatchDataServices s;
  s.resolve_sessions_root = [] { return resolve_sessions_root(); };
  s.data_folder = [] { return platform::data_folder(); };
  s.user_profile = [] { return carddb::user_profile_folder(); };
  // Found once and kept while it runs, instead of a snapshot per refresh.
  auto game = std::make_shared<KeptGameProcess>();
  s.game_start_ms = [game]() -> std::optional<uint64_t> { return game->start_ms(game_exe_names()); };
  s.read_status = [](const fs::path& root, const std::optional<ArtInfo>* known_art) {
    return read_session_status(root, SessionReadInputs{now_unix_ms(), hide_opponent(), known_art});
  };
  return s;
}

void ensure_sessions_watch(const AppHandle& app, AppState& state, const OptionalFolder& folder) {
  const OptionalFolder target = existing_folder(folder);
  bool unchanged = state.watched_root.with([&](OptionalFolder& watched) {
    if (!watched && !target) return true;
    return watched && target && same_folder_path(*watched, *target);
  });
  if (unchanged && target) {
    // A folder deleted and made again between two calls has the same path but
    // is a new folder: its old watch saw it go and watches nothing now.
    const auto watcher = state.sessions_watcher.get();
    if (watcher && !watcher->platform_watcher().watching(*target)) unchanged = false;
  }
  if (unchanged) return;
  const OptionalFolder previous = state.watched_root.with([&](OptionalFolder& watched) {
    OptionalFolder old = std::move(watched);
    watched = target;
    return old;
  });

  state.sessions_watcher.with([&](std::shared_ptr<sessions::SessionsWatcher>& watcher) {
    if (watcher) {
      sessions::rewatch_sessions_root(*watcher, previous, target);
      return;
    }
    auto started = sessions::start_sessions_watcher(
        [app] {
          // Counted before the pages hear of it, so that the refresh the
          // event brings reads the change rather than a kept reply, with its
          // time, which tells whether a read already took it.
          note_sessions_change();
          app.emit("sessions-changed", "null");
        },
        target);
    if (started) {
      watcher = std::move(started).value();
      return;
    }
    state.watched_root.set(previous);
    log_line("companion", "folder watching failed: " + started.message());
  });
}

void allow_card_art_dir(const AppHandle& app, const fs::path& sessions_root) {
  const fs::path folder = card_art_folder(sessions_root);
  shell::AssetScope* scope = app.shell().asset_scope();
  const Status allowed =
      scope != nullptr ? scope->allow_dir(folder) : Status(make_error("The shell serves no files."));
  if (!allowed) {
    log_line("companion",
             "could not allow card art in " + path_display(folder) + ": " + allowed.message());
  }
}

SessionStatus read_live(const AppHandle& app, AppState& state, const MatchDataServices& services) {
  const OptionalFolder root = state.sessions_root.get();
  ensure_sessions_watch(app, state, root);
  if (!root) {
    state.live_flags.set(StoredLiveFlags{false, 0});
    return session_status_error(fs::path(), kNoSessionsFolderText);
  }
  SessionStatus status = services.read_status(*root, nullptr);
  const std::optional<uint64_t> game_start = services.game_start_ms();
  const LiveFlags flags = read_screen_state(*root, status, game_start);
  state.live_flags.set(StoredLiveFlags{flags.live, static_cast<uint8_t>(flags.screen)});
  return status;
}

SessionsRootInfo get_settings(AppState& state, const MatchDataServices& services) {
  const OptionalFolder root = state.sessions_root.get();
  SessionsRootInfo info;
  info.source = state.root_source.get();
  info.exists = root && is_existing_folder(*root);
  info.sessionsRoot = display(root);
  info.detected = display(services.resolve_sessions_root());
  info.dataRoot = display(services.data_folder());
  return info;
}

Result<SessionsRootInfo> set_sessions_root(const AppHandle& app, AppState& state,
                                           const std::string& path,
                                           const MatchDataServices& services) {
  const std::string_view trimmed = trim_unicode(path);
  if (trimmed.empty()) return make_error("Choose a folder first.");
  const fs::path folder = path_from_utf8(std::string(trimmed));
  if (!is_existing_folder(folder)) {
    return make_error("That folder does not exist: " + path_display(folder));
  }
  state.sessions_root.set(folder);
  state.root_source.set(RootSource::override_);
  allow_card_art_dir(app, folder);
  ensure_sessions_watch(app, state, folder);
  return get_settings(state, services);
}

CardArtPaths card_art(AppState& state, const std::vector<std::string>& keys) {
  const OptionalFolder root = state.sessions_root.get();
  if (!root) return {};
  return lookup_card_art(card_art_folder(*root), keys);
}

std::shared_ptr<const carddb::CardDatabase> load_carddb(AppState& state,
                                                        const MatchDataServices& services) {
  return state.card_db_cache.with([&](std::shared_ptr<const carddb::CardDatabase>& cached) {
    if (!cached) {
      cached = std::make_shared<const carddb::CardDatabase>(
          carddb::read_card_database(services.user_profile()));
    }
    return cached;
  });
}

void register_match_commands(shell::CommandTable& table, const AppHandle& app,
                             MatchDataServices services) {
  auto shared = std::make_shared<const MatchDataServices>(std::move(services));
  // One worker reads for every page, off the main thread, so a large or slow
  // state.json never holds up the windows and the tray; a poll that finds
  // nothing new is answered from the kept reply, and pages that ask while a
  // read runs share the next one.
  auto cache = std::make_shared<LiveReplyCache>();
  auto worker = std::make_shared<ReadLiveWorker>(
      [app, shared, cache] { return cache->reply(app, app.state(), *shared); }, [] {
        release_spare_state_document();
        release_spare_state_text();
        platform::release_free_memory();
      });
  // A page that keeps the state it was sent says so with `heldState` (the
  // digest it was given, "" for none); see LiveReply for what it receives.
  table.add_async("read_live", [worker](const shell::CommandArgs& args, const shell::CommandContext&,
                                        shell::Responder responder) {
    std::optional<std::string> held_state;
    if (args.raw().is_object()) {
      const auto held = args.raw().find("heldState");
      if (held != args.raw().end() && held->is_string()) held_state = held->get<std::string>();
    }
    worker->ask(std::move(responder), std::move(held_state));
  });
  // The folder tests, the card-art listing and the card data read the user's
  // files: off the main thread, each on a worker of its own.
  table.add_on_worker("get_settings", [app, shared](const shell::CommandArgs&,
                                          const shell::CommandContext&) -> shell::Reply {
    return sessions_root_info_json(get_settings(app.state(), *shared));
  });
  table.add_on_worker("set_sessions_root", [app, shared](const shell::CommandArgs& args,
                                               const shell::CommandContext&) -> shell::Reply {
    auto path = args.text("path");
    if (!path) return path.error();
    auto info = set_sessions_root(app, app.state(), *path, *shared);
    if (!info) return info.error();
    return sessions_root_info_json(*info);
  });
  table.add_on_worker("card_art", [app](const shell::CommandArgs& args,
                              const shell::CommandContext&) -> shell::Reply {
    auto keys = args.texts("keys");
    if (!keys) return keys.error();
    return card_art_paths_json(card_art(app.state(), *keys));
  });
  table.add_on_worker("load_carddb", [app, shared](const shell::CommandArgs&,
                                         const shell::CommandContext&) -> shell::Reply {
    return carddb::card_database_json(*load_carddb(app.state(), *shared));
  });
}

}  // namespace qm
