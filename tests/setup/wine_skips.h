#pragma once
// The checks that Wine cannot make as Windows would; a test stops with the
// reason when it runs under Wine.

#include <gtest/gtest.h>

#include "test_support/wine.h"

namespace qm::test {

inline constexpr const char* kWineMakesNoLinks = "Wine makes no symbolic links";

}  // namespace qm::test

#define QM_SKIP_UNDER_WINE(reason)                          \
  if (::qm::test::running_under_wine()) GTEST_SKIP() << (reason)
