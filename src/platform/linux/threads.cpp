#include "platform/threads.h"

#include <pthread.h>

#include <cstring>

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

}  // namespace qm::platform
