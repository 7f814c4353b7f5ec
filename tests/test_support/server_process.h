#pragma once
// A test server run as a child process: started with its arguments, it
// writes the port it listens on into a file; the port is read back, and the
// server is ended when the owner goes.

#ifdef _WIN32
#include "test_support/host_program.h"
#else
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qm::test {

#ifdef _WIN32
// Under Wine the server is a program of the Linux machine (host_program.h):
// it is ended through a stop file beside its port file, which test_server.py
// looks for.
class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { stop(); }

  void start(std::vector<std::string> args, const std::filesystem::path& port_file) {
    m_stop_file = port_file;
    m_stop_file += ".stop";
    if (!start_host_program(args)) {
      m_failure = "the test server could not be started";
      return;
    }
    m_started = true;
    for (int i = 0; i < 400; ++i) {
      std::ifstream in(port_file);
      int port = 0;
      if (in >> port && port > 0) {
        m_port = port;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    m_failure = "the test server did not report its port";
  }

  void stop() {
    if (!m_started) return;
    m_started = false;
    std::ofstream(m_stop_file).flush();
  }

  int port() const { return m_port; }
  const std::string& failure() const { return m_failure; }

 private:
  bool m_started = false;
  int m_port = 0;
  std::filesystem::path m_stop_file;
  std::string m_failure;
};
#else
class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { stop(); }

  // Starts `args` (args[0] an absolute program path) and waits up to 10 s
  // for a port in `port_file`. On a failure `failure()` says what went wrong.
  void start(std::vector<std::string> args, const std::filesystem::path& port_file) {
    m_pid = fork();
    if (m_pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (m_pid < 0) {
      m_failure = "the test server could not be started";
      return;
    }
    for (int i = 0; i < 400; ++i) {
      std::ifstream in(port_file);
      int port = 0;
      if (in >> port && port > 0) {
        m_port = port;
        return;
      }
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        m_failure = "the test server ended at once";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    m_failure = "the test server did not report its port";
  }

  void stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
  }

  int port() const { return m_port; }
  const std::string& failure() const { return m_failure; }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
  std::string m_failure;
};

#endif

}  // namespace qm::test
