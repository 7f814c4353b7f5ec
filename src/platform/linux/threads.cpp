#include "platform/threads.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace qm::platform {
namespace {

struct ThreadStart {
  std::string name;
  const std::function<void()>* work;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  // Linux keeps at most 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  (*start->work)();
  return nullptr;
}

}  // namespace

Status run_on_thread_and_wait(const std::string& name, size_t stack_bytes,
                              const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return make_error("The thread could not be started.");
  pthread_attr_setstacksize(&attr, stack_bytes);
  ThreadStart start{name, &work};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return make_error(std::string("The thread could not be started: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return ok();
}

void name_this_thread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

namespace {

void* system_thread_main(void* arg) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

Result<SystemThread> SystemThread::start(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int rc = pthread_create(&thread, nullptr, &system_thread_main, owned.get());
  if (rc != 0) return make_error(std::string("The thread could not be started: ") + std::strerror(rc));
  owned.release();  // the thread owns it now
  SystemThread made;
  made.m_handle = static_cast<uintptr_t>(thread);
  made.m_joinable = true;
  return made;
}

bool SystemThread::is_current() const {
  return m_joinable && pthread_equal(static_cast<pthread_t>(m_handle), pthread_self()) != 0;
}

void SystemThread::join() {
  if (!m_joinable) return;
  m_joinable = false;
  pthread_join(static_cast<pthread_t>(m_handle), nullptr);
}

void SystemThread::let_go() {
  if (!m_joinable) return;
  m_joinable = false;
  pthread_detach(static_cast<pthread_t>(m_handle));
}

}  // namespace qm::platform
