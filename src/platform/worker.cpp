#include "platform/worker.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/threads.h"

namespace qm::platform {

struct WorkerStop::State {
  explicit State(std::string worker_name) : name(std::move(worker_name)) {}

  const std::string name;
  std::mutex lock;
  std::condition_variable changed;
  struct Queued {
    Worker::Loop job;
    std::function<void()> wake;
  };
  std::deque<Queued> jobs;
  std::function<void()> wake;  // the running job's
  bool stopping = false;
  bool finishing = false;
  bool started = false;
  bool ended = false;
  std::thread::id id;  // the worker thread's, once it runs
  // Taken by whoever joins, the owner or the end of the program.
  std::mutex join_lock;
  SystemThread thread;
};

namespace {

using State = WorkerStop::State;

// The workers whose thread runs, for the end of the program.
struct Running {
  std::mutex lock;
  std::vector<std::shared_ptr<State>> states;
};

Running& running() {
  // Left alive at exit: a worker may still end after the statics are gone.
  static auto* cell = new Running;
  return *cell;
}

void forget_running(const State* state) {
  Running& r = running();
  const std::lock_guard<std::mutex> guard(r.lock);
  for (auto it = r.states.begin(); it != r.states.end(); ++it) {
    if (it->get() == state) {
      r.states.erase(it);
      return;
    }
  }
}

thread_local const WorkerStop* t_stop = nullptr;

void worker_main(const std::shared_ptr<State>& state) {
  {
    const std::lock_guard<std::mutex> guard(state->lock);
    state->id = std::this_thread::get_id();
  }
  name_this_thread(state->name);
  const WorkerStop stop = WorkerStop(*state);
  t_stop = &stop;
  for (;;) {
    Worker::Loop job;
    {
      std::unique_lock<std::mutex> guard(state->lock);
      state->changed.wait(guard, [&] {
        return state->stopping || state->finishing || !state->jobs.empty();
      });
      if (state->stopping || state->jobs.empty()) break;
      job = std::move(state->jobs.front().job);
      state->wake = std::move(state->jobs.front().wake);
      state->jobs.pop_front();
    }
    try {
      job(stop);
    } catch (...) {
      // A job that throws ends that job, not the worker.
    }
    // The job (and what it holds) goes here, off the lock.
    job = nullptr;
    std::function<void()> wake;
    {
      const std::lock_guard<std::mutex> guard(state->lock);
      wake.swap(state->wake);
    }
  }
  t_stop = nullptr;
  forget_running(state.get());
  const std::lock_guard<std::mutex> guard(state->lock);
  state->ended = true;
  state->changed.notify_all();
}

void stop_state(State& state) {
  std::deque<State::Queued> dropped;
  std::function<void()> wake;
  {
    const std::lock_guard<std::mutex> guard(state.lock);
    if (!state.stopping) {
      state.stopping = true;
      wake = state.wake;
    }
    dropped.swap(state.jobs);
    state.changed.notify_all();
  }
  if (wake) wake();
  // `dropped` goes here, on the calling thread, unrun.
}

bool on_thread_of(State& state) {
  const std::lock_guard<std::mutex> guard(state.lock);
  return state.id == std::this_thread::get_id();
}

void join_state(State& state) {
  const bool own = on_thread_of(state);
  const std::lock_guard<std::mutex> guard(state.join_lock);
  if (!state.thread.joinable()) return;
  if (own) {
    // Dropped from its own job: the thread ends once that job returns.
    state.thread.let_go();
    return;
  }
  state.thread.join();
}

}  // namespace

bool WorkerStop::requested() const {
  const std::lock_guard<std::mutex> guard(m_state.lock);
  return m_state.stopping;
}

bool WorkerStop::wait_for(std::chrono::milliseconds time) const {
  std::unique_lock<std::mutex> guard(m_state.lock);
  return m_state.changed.wait_for(guard, time, [&] { return m_state.stopping; });
}

Worker::Worker(std::string name) : m_state(std::make_shared<State>(std::move(name))) {}

Worker::~Worker() {
  stop();
  join();
}

const std::string& Worker::name() const { return m_state->name; }

Status Worker::post(Job job) {
  return post_loop([job = std::move(job)](const WorkerStop&) { job(); });
}

Status Worker::post_loop(Loop loop, std::function<void()> wake) {
  std::unique_lock<std::mutex> guard(m_state->lock);
  if (m_state->stopping || m_state->finishing) {
    guard.unlock();
    return make_error("The worker " + m_state->name + " has stopped.");
  }
  m_state->jobs.push_back(State::Queued{std::move(loop), std::move(wake)});
  if (m_state->started) {
    m_state->changed.notify_all();
    return ok();
  }
  const std::lock_guard<std::mutex> join_guard(m_state->join_lock);
  Result<SystemThread> thread =
      SystemThread::start([state = m_state] { worker_main(state); });
  if (!thread) {
    State::Queued refused = std::move(m_state->jobs.back());
    m_state->jobs.pop_back();
    guard.unlock();
    return thread.error();  // `refused` goes here, unrun
  }
  m_state->thread = std::move(thread).value();
  m_state->started = true;
  {
    Running& r = running();
    const std::lock_guard<std::mutex> running_guard(r.lock);
    r.states.push_back(m_state);
  }
  return ok();
}

void Worker::stop() { stop_state(*m_state); }

void Worker::finish() {
  {
    const std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->finishing = true;
    m_state->changed.notify_all();
  }
  join();
}

void Worker::join() { join_state(*m_state); }

bool Worker::stopped() const {
  const std::lock_guard<std::mutex> guard(m_state->lock);
  return m_state->stopping || m_state->finishing;
}

bool Worker::on_worker_thread() const { return on_thread_of(*m_state); }

bool sleep_unless_stopped(std::chrono::milliseconds time) {
  if (t_stop == nullptr) {
    std::this_thread::sleep_for(time);
    return true;
  }
  return !t_stop->wait_for(time);
}

Worker& process_worker(const std::string& name) {
  static auto* lock = new std::mutex;
  static auto* workers = new std::map<std::string, std::unique_ptr<Worker>, std::less<>>;
  const std::lock_guard<std::mutex> guard(*lock);
  std::unique_ptr<Worker>& worker = (*workers)[name];
  if (!worker) worker = std::make_unique<Worker>(name);
  return *worker;
}

void stop_all_workers(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<State>> states;
  {
    Running& r = running();
    const std::lock_guard<std::mutex> guard(r.lock);
    states = r.states;
  }
  for (const auto& state : states) stop_state(*state);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (const auto& state : states) {
    bool ended = false;
    {
      std::unique_lock<std::mutex> guard(state->lock);
      ended = state->changed.wait_until(guard, deadline, [&] { return state->ended; });
    }
    if (ended) join_state(*state);
  }
}

}  // namespace qm::platform
