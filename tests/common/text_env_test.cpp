#include <gtest/gtest.h>

#include "common/env.h"
#include "common/path_text.h"
#include "common/text.h"

namespace qm {
namespace {

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x80\x94 \xF0\x9F\x83\x8F"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x80"));          // truncated
}

TEST(Text, LossyConversionAndPathDisplay) {
  EXPECT_EQ(to_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(to_utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
#ifdef _WIN32
  // A Windows name holds UTF-16 units; an unpaired surrogate is not Unicode.
  EXPECT_EQ(path_display(std::filesystem::path(L"C:\\sess\xD800ion")), "C:\\sess\xEF\xBF\xBDion");
  EXPECT_EQ(path_raw_text(std::filesystem::path(L"\xD83C\xDCCF")), "\xF0\x9F\x83\x8F");
  EXPECT_EQ(path_from_utf8("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD").native(), L"\x0418\x0432\x0430\x043D");
  EXPECT_EQ(path_unicode_text(std::filesystem::path(L"s\x0418\xD83C\xDCCF")), "s\xD0\x98\xF0\x9F\x83\x8F");
  EXPECT_EQ(path_unicode_text(std::filesystem::path(L"sess\xD800ion")), std::nullopt);
  EXPECT_EQ(path_unicode_text(std::filesystem::path(L"sess\xDCCF")), std::nullopt);
  EXPECT_EQ(path_unicode_text(std::filesystem::path(L"sess\xD83C")), std::nullopt);
#else
  EXPECT_EQ(path_display(std::filesystem::path("/tmp/sess\xFEion")), "/tmp/sess\xEF\xBF\xBDion");
  EXPECT_EQ(path_unicode_text(std::filesystem::path("s\xD0\x98")), "s\xD0\x98");
  EXPECT_EQ(path_unicode_text(std::filesystem::path("sess\xFEion")), std::nullopt);
#endif
}

TEST(Text, UnicodeTrimKeepsByteOrderMark) {
  EXPECT_EQ(trim_unicode("  session_1\r\n"), "session_1");
  EXPECT_EQ(trim_unicode("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
  EXPECT_EQ(trim_unicode("\xEF\xBB\xBFname"), "\xEF\xBB\xBFname");
  EXPECT_EQ(trim_unicode("   "), "");
}

TEST(Env, SwitchesAndOverrides) {
  using V = std::optional<std::string>;
  struct Row {
    V value;
    bool not_off;
    bool on;
  };
  const Row rows[] = {
      {std::nullopt, true, false}, {V(""), true, false},      {V(" OFF "), false, false},
      {V("0"), false, false},      {V("No"), false, false},   {V("false"), false, false},
      {V("1"), true, true},        {V(" Yes\t"), true, true}, {V("TRUE"), true, true},
      {V("on"), true, true},       {V("maybe"), true, false}, {V("\xFF"), true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value.value_or("<unset>"));
    EXPECT_EQ(switch_not_off(r.value), r.not_off);
    EXPECT_EQ(switch_on(r.value), r.on);
  }
  EXPECT_FALSE(path_override(V("   ")));
  EXPECT_EQ(path_override(V(" /x ")), V(" /x "));
  EXPECT_FALSE(path_override(std::nullopt));
}

}  // namespace
}  // namespace qm
