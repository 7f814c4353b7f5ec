#pragma once
// A stand-in for the WebView2 runtime, which cannot be had here: views that
// record what their window asks of them (bounds, visibility, host messages)
// and hand the test their callbacks, so that a test can speak as the page.
// Everything runs on the shell's main thread; the records are read from the
// test's thread under a lock.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/win32/web_view.h"

namespace qm::shell::win32::test {

struct ViewRecord {
  ViewSpec spec;
  ViewCallbacks callbacks;
  uint64_t parent = 0;
  std::optional<ViewBounds> bounds;
  // Every visibility the view was told, in order.
  std::vector<bool> visibility;
  std::vector<std::string> delivered;
  int focus_requests = 0;
  int parent_moves = 0;
  bool alive = true;
};

// What the views of all runs have recorded, by window label.
class ViewBook {
 public:
  std::shared_ptr<ViewRecord> add(uint64_t parent, const ViewSpec& spec, ViewCallbacks callbacks) {
    auto record = std::make_shared<ViewRecord>();
    record->spec = spec;
    record->callbacks = std::move(callbacks);
    record->parent = parent;
    std::lock_guard<std::mutex> guard(m_lock);
    m_views[spec.label] = record;
    m_changed.notify_all();
    return record;
  }
  template <class Fn>
  void change(const std::shared_ptr<ViewRecord>& record, Fn fn) {
    std::lock_guard<std::mutex> guard(m_lock);
    fn(*record);
    m_changed.notify_all();
  }
  // Waits (up to a generous limit) until `test` holds of the label's view.
  bool wait_for(const std::string& label, const std::function<bool(const ViewRecord&)>& test) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(30), [&] {
      auto it = m_views.find(label);
      return it != m_views.end() && test(*it->second);
    });
  }
  std::shared_ptr<ViewRecord> view(const std::string& label) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_views.find(label);
    return it == m_views.end() ? nullptr : it->second;
  }
  ViewRecord copy(const std::string& label) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_views.find(label);
    return it == m_views.end() ? ViewRecord{} : *it->second;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<std::string, std::shared_ptr<ViewRecord>> m_views;
};

class FakeWebView : public WebView {
 public:
  FakeWebView(ViewBook& book, std::shared_ptr<ViewRecord> record) : m_book(book), m_record(std::move(record)) {}
  ~FakeWebView() override {
    m_book.change(m_record, [](ViewRecord& r) { r.alive = false; });
  }
  void set_bounds(const ViewBounds& bounds) override {
    m_book.change(m_record, [&](ViewRecord& r) { r.bounds = bounds; });
  }
  void set_visible(bool visible) override {
    m_book.change(m_record, [&](ViewRecord& r) { r.visibility.push_back(visible); });
  }
  void parent_moved() override {
    m_book.change(m_record, [](ViewRecord& r) { ++r.parent_moves; });
  }
  void focus() override {
    m_book.change(m_record, [](ViewRecord& r) { ++r.focus_requests; });
  }
  void deliver(const std::string& message) override {
    m_book.change(m_record, [&](ViewRecord& r) { r.delivered.push_back(message); });
  }
  std::string current_url() const override { return m_record->spec.url; }

 private:
  ViewBook& m_book;
  std::shared_ptr<ViewRecord> m_record;
};

// Starts as `outcome` says: at once with ok or a sentence, or when the test
// calls `finish_start`.
class FakeViewEnvironment : public ViewEnvironment {
 public:
  FakeViewEnvironment(ViewBook& book, std::optional<Status> outcome, ViewEnvironmentConfig config,
                      std::function<void()>* finish)
      : m_book(book), m_outcome(std::move(outcome)), m_config(std::move(config)), m_finish(finish) {}

  void start(std::function<void(Status)> done) override {
    if (m_outcome) {
      done(*m_outcome);
      return;
    }
    if (m_finish) *m_finish = [done] { done(make_error("The runtime went away while starting.")); };
  }
  std::unique_ptr<WebView> create_view(uint64_t parent, const ViewSpec& spec,
                                       ViewCallbacks callbacks) override {
    return std::make_unique<FakeWebView>(m_book, m_book.add(parent, spec, std::move(callbacks)));
  }
  const ViewEnvironmentConfig& config() const { return m_config; }

 private:
  ViewBook& m_book;
  std::optional<Status> m_outcome;
  ViewEnvironmentConfig m_config;
  std::function<void()>* m_finish;
};

}  // namespace qm::shell::win32::test
