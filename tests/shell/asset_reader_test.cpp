#include "shell/asset_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/asset_scope.h"
#include "shell/page_url.h"
#include "common/path_text.h"
#include "test_support/files.h"
#include "test_support/held_file.h"
#include "test_support/temp_dir.h"

namespace qm::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the reader's answers brought, as they came.
struct Answers {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<SchemeResponse> got;
  std::vector<std::thread::id> threads;

  AssetReader::Done take() {
    return [this](SchemeResponse r) {
      {
        const std::lock_guard<std::mutex> guard(lock);
        got.push_back(std::move(r));
        threads.push_back(std::this_thread::get_id());
      }
      changed.notify_all();
    };
  }
  bool wait_for(size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, 30s, [&] { return got.size() >= count; });
  }
};

std::string url_of(const fs::path& file) { return asset_url(path_raw_text(file)); }

TEST(AssetReader, AnswersOffTheCallingThreadInTheOrderAsked) {
  test::TempDir tmp;
  const fs::path art = tmp.path() / "cardart";
  test::write_file(art / "Card_A.png", "0123456789");
  test::write_file(art / "Card_B.png", "bb");
  AssetScope scope;
  ASSERT_TRUE(scope.allow_dir(art));
  Answers answers;
  {
    AssetReader reader(scope);
    ASSERT_TRUE(reader.read(url_of(art / "Card_A.png"), "bytes=2-5", answers.take()));
    ASSERT_TRUE(reader.read(url_of(art / "Card_B.png"), std::nullopt, answers.take()));
    ASSERT_TRUE(reader.read(url_of(tmp.path() / "outside.png"), std::nullopt, answers.take()));
    ASSERT_TRUE(answers.wait_for(3));
  }
  const std::lock_guard<std::mutex> guard(answers.lock);
  ASSERT_EQ(answers.got.size(), 3u);
  EXPECT_EQ(answers.got[0].status, 206);
  EXPECT_EQ(answers.got[0].body, "2345");
  EXPECT_EQ(answers.got[1].status, 200);
  EXPECT_EQ(answers.got[1].body, "bb");
  EXPECT_EQ(answers.got[2].status, 403);
  for (const std::thread::id id : answers.threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A reader that ends waits for the answer it is working on and drops the
// requests that wait behind it: their answers never come.
TEST(AssetReader, EndingWaitsForTheAnswerUnderWayAndDropsTheRest) {
  test::TempDir tmp;
  const fs::path art = tmp.path() / "cardart";
  test::write_file(art / "Card_A.png", "a");
  AssetScope scope;
  ASSERT_TRUE(scope.allow_dir(art));
  auto reader = std::make_unique<AssetReader>(scope);
  AssetReader* raw = reader.get();
  const std::string url = url_of(art / "Card_A.png");

  std::promise<void> entered;
  std::atomic<bool> first_done{false};
  std::atomic<int> later{0};
  // The first answer goes on until the reader, ending on another thread,
  // takes no more requests.
  ASSERT_TRUE(reader->read(url, std::nullopt, [&](SchemeResponse) {
    entered.set_value();
    for (int i = 0; i < 3000 && raw->read(url, std::nullopt, [&](SchemeResponse) { ++later; });
         ++i) {
      std::this_thread::sleep_for(10ms);
    }
    first_done = true;
  }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reader->read(url, std::nullopt, [&](SchemeResponse) { ++later; }));
  }
  entered.get_future().wait();

  std::atomic<bool> first_done_when_ended{false};
  std::thread ender([&] {
    reader.reset();
    first_done_when_ended = first_done.load();
  });
  ender.join();
  EXPECT_TRUE(first_done_when_ended);
  EXPECT_EQ(later, 0);
}

#ifndef _WIN32
// A picture on a folder that does not answer (a file whose opening waits)
// holds up neither the caller nor the reader's other work once it answers.
TEST(AssetReader, APictureThatWaitsToOpenHoldsUpOnlyItsOwnAnswer) {
  test::TempDir tmp;
  const fs::path art = tmp.path() / "cardart";
  test::write_file(art / "Card_Slow.png", "slow");
  test::write_file(art / "Card_A.png", "a");
  AssetScope scope;
  ASSERT_TRUE(scope.allow_dir(art));
  test::HeldFile held(art / "Card_Slow.png");
  if (!held.ok()) GTEST_SKIP() << "opens cannot be held here (it takes CAP_SYS_ADMIN)";

  Answers answers;
  AssetReader reader(scope);
  ASSERT_TRUE(reader.read(url_of(art / "Card_Slow.png"), std::nullopt, answers.take()));
  ASSERT_TRUE(reader.read(url_of(art / "Card_A.png"), std::nullopt, answers.take()));
  // The caller is back while the reader waits in the picture's opening.
  ASSERT_TRUE(held.wait_until_opened(30s));
  {
    const std::lock_guard<std::mutex> guard(answers.lock);
    EXPECT_TRUE(answers.got.empty());
  }
  held.release();
  ASSERT_TRUE(answers.wait_for(2));
  const std::lock_guard<std::mutex> guard(answers.lock);
  EXPECT_EQ(answers.got[0].status, 200);
  EXPECT_EQ(answers.got[0].body, "slow");
  EXPECT_EQ(answers.got[1].body, "a");
}
#endif

}  // namespace
}  // namespace qm::shell
