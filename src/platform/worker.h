#pragma once
// Workers: every thread the program runs besides the main thread. A worker is
// an object with a name, a queue of jobs and one thread of the system's own;
// its owner starts it (with the first job), and it is stopped and joined when
// its owner ends, so that no job is lost with a thread that never ran and no
// job runs after the state it uses is gone. Nothing else starts a thread and
// nothing detaches one.
//
// Which thread runs what:
// - the shell's main thread: the event loop, every window, every plain page
//   command, the tray's handlers and whatever is posted to it (`Shell::post`);
// - one worker per command registered with `add_on_worker` ("qm-cmd-{name}"),
//   that command's calls one after another; "qm-api-check" the `api_check`
//   calls, one after another;
// - "qm-read-live": the reads that answer `read_live`, the calls waiting at
//   one time answered by one read;
// - "qm-follow" and "qm-keeper": the overlay follow loop and the z-order
//   keeper, each a loop for the life of the process; "qm-layout": the
//   re-layouts of the sheets that the overlay commands ask for, one after
//   another;
// - "qm-main-window", "qm-settings-window", "qm-install-window": the
//   creation (or showing again) of the viewer, settings and install windows;
//   "qm-tray": the tray's refreshes, one after another; "qm-setup": the setup
//   runs; "qm-auto-setup": the automatic plugin install at start;
// - "qm-token-check": the token check at start; "qm-upload": the upload
//   passes, every 5 seconds for the life of the process;
// - "qm-update": the update loop for the life of the process;
//   "qm-update-check": the checks asked for by a page;
// - "qm-watcher": a folder watcher's own loop (one per watcher);
//   "qm-emitter": the sessions watcher's emitter, which turns each burst of
//   changes into one `sessions-changed`;
// - "qm-asset-reader": the local files the pages' pictures ask for, one
//   after another (the shell's asset reader, both shells);
//   "qm-child-stderr" (Windows): the error stream of a captured child;
//   "qm-reaper" (Linux): waits for the programs started, so none is left
//   behind as a zombie;
// - the configuration thread at start (`run_on_thread_and_wait` in
//   platform/threads.h), the one thread with a stack of its own size, which
//   the start waits for.
//
// Jobs of one worker run one at a time, in the order posted. A loop is a job
// that runs until it is told to stop: it waits with `WorkerStop::wait_for`
// instead of sleeping, so that a stop ends it at once; a loop that waits on
// something of its own (a poll, a window-system wait) is given a `wake` that
// makes that wait return.
//
// Threads: every member may be called from any thread. Destroying a worker
// from its own thread (the last owner of its owner let go by a job) does not
// wait: the thread ends once that job returns.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace qm::platform {

// What a job sees of its worker's stop.
class WorkerStop {
 public:
  // Whether the worker was told to stop.
  bool requested() const;
  // Waits up to `time`; true when the worker was told to stop (at once when
  // it already was).
  bool wait_for(std::chrono::milliseconds time) const;

  // The worker's inner state, known only to the facility.
  struct State;
  explicit WorkerStop(State& state) : m_state(state) {}

 private:
  State& m_state;
};

class Worker {
 public:
  using Job = std::function<void()>;
  using Loop = std::function<void(const WorkerStop&)>;

  // Nothing starts here: the thread starts with the first job.
  explicit Worker(std::string name);
  // stop() and join(): a job not yet begun is dropped.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  const std::string& name() const;

  // Queues a job and starts the thread when it has none yet. Fails, and the
  // job is dropped, once the worker was told to stop ("The worker {name} has
  // stopped.") or when its thread cannot be started ("The thread could not
  // be started: …"); a later post tries to start it again.
  Status post(Job job);
  // Queues a loop (a job given the worker's stop); `wake`, when given, is
  // called from the thread that stops the worker.
  Status post_loop(Loop loop, std::function<void()> wake = {});

  // Tells the worker to stop and returns at once: the job under way is told
  // (its `WorkerStop`, its `wake`) and finishes; jobs not yet begun are
  // dropped unrun (destroyed on the calling thread), and no job is taken
  // after. A stopped worker stays stopped.
  void stop();
  // Takes no job after those queued, waits for them to run, and joins.
  void finish();
  // Waits for the thread to end (after stop() or finish()); at once when it
  // never started. Called on the worker's own thread it does not wait.
  void join();

  // Whether the worker was told to stop or to finish (it takes no job).
  bool stopped() const;
  // Whether the calling thread is this worker's.
  bool on_worker_thread() const;

 private:
  std::shared_ptr<WorkerStop::State> m_state;
};

// Sleeps up to `time`; on a worker's thread the sleep ends at once when that
// worker is told to stop. True when the whole time passed, false at a stop.
// For a job whose loop sleeps between passes (the upload passes, the update
// checks) without a `WorkerStop` of its own.
bool sleep_unless_stopped(std::chrono::milliseconds time);

// The worker of this name whose owner is the process itself (the window
// creations, the tray's refreshes, the setup runs, the upload passes…): made
// on first use and never destroyed; `stop_all_workers` ends it.
Worker& process_worker(const std::string& name);

// At the end of the program: tells every worker to stop, then waits up to
// `grace` in all for their threads to end, joining each that did. A worker
// held in a call that cannot be cut short (a read of a slow folder, a request
// to a service) is left to end with the process, so the end never waits on
// it longer than that.
void stop_all_workers(std::chrono::milliseconds grace);

}  // namespace qm::platform
