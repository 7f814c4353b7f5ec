#pragma once
// For the display tests that run as plain programs beside a real web view:
// checks printed one a line, and the reports the test pages send through a
// test command, each a JSON object whose field `key` names it.

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json_reader.h"

namespace qm::test {

// Prints the check and counts a failed one.
inline int& check_failures() {
  static int failures = 0;
  return failures;
}

inline void check(bool ok, const std::string& what) {
  std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
  if (!ok) ++check_failures();
}

class PageReports {
 public:
  explicit PageReports(std::string key) : m_key(std::move(key)) {}

  void add(Json item) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_items.push_back(std::move(item));
    }
    m_changed.notify_all();
  }
  size_t size() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items.size();
  }
  bool has(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_lock);
    return find(name, 0).has_value();
  }
  // Every report of that name so far.
  std::vector<Json> all(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<Json> out;
    for (const Json& item : m_items) {
      if (item.value(m_key, "") == name) out.push_back(item);
    }
    return out;
  }
  // The first report of that name from index `from` on, waiting up to `limit`.
  std::optional<Json> wait(const std::string& name, std::chrono::milliseconds limit,
                           size_t from = 0) {
    std::unique_lock<std::mutex> guard(m_lock);
    std::optional<Json> found;
    m_changed.wait_for(guard, limit, [&] {
      found = find(name, from);
      return found.has_value();
    });
    return found;
  }

 private:
  std::optional<Json> find(const std::string& name, size_t from) const {
    for (size_t i = from; i < m_items.size(); ++i) {
      if (m_items[i].value(m_key, "") == name) return m_items[i];
    }
    return std::nullopt;
  }

  std::string m_key;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Json> m_items;
};

}  // namespace qm::test
