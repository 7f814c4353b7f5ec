// The real program on Windows: while one instance runs and holds the name
// Local\CorvaneDeckTrackerCompanion, a second start ends at once with code 0;
// once the first has ended, a new start holds the name again. The program
// runs without a WebView2 runtime here, with every folder it reads or writes
// named through its environment overrides to a temporary folder of the
// test's own.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/companion_process_win32.h"
#include "common/path_text.h"
#include "test_support/temp_dir.h"

namespace {

using qm::test::CompanionFolders;
using qm::test::CompanionProcess;

bool name_held() { return qm::test::companion_name_held(); }
bool eventually(const std::function<bool()>& check) { return qm::test::eventually(check, 60000); }

TEST(SingleInstanceWin32, SecondStartEndsAtOnceWithZeroWhileTheFirstHoldsTheName) {
  if (name_held()) GTEST_SKIP() << "a companion already runs in this logon session";
  qm::test::TempDir dir;
  CompanionFolders folders(dir.path());

  CompanionProcess first;
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(eventually([&] { return name_held() || !first.running(); }));
  ASSERT_TRUE(first.running()) << "the first start ended with " << first.wait_exit(0).value_or(0);

  CompanionProcess second;
  ASSERT_TRUE(second.started());
  const auto code = second.wait_exit(60000);
  ASSERT_TRUE(code.has_value()) << "the second start kept running";
  EXPECT_EQ(*code, 0u);
  EXPECT_TRUE(first.running()) << "the first instance ended";
  EXPECT_TRUE(name_held());

  first.end();
  EXPECT_TRUE(eventually([] { return !name_held(); })) << "the name outlived the first instance";
  CompanionProcess third;
  ASSERT_TRUE(third.started());
  EXPECT_TRUE(eventually([&] { return name_held() || !third.running(); }));
  EXPECT_TRUE(third.running()) << "a start after the first ended did not keep running";
}

}  // namespace
