#include "carddb/card_art.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixtures/temp_tree.h"
#include "test_support/path_json.h"

namespace qm {
namespace {

using testing::TempTree;

TEST(SanitizeArtKey, KeepsSafeCharactersAndReplacesEachOtherCharacterOnce) {
  struct Case {
    std::string key, stem;
  } cases[] = {
      {"x-y_Z9", "x-y_Z9"},
      {"a:b c", "a_b_c"},
      {"Caf\xC3\xA9", "Caf_"},            // an accented letter is one character
      {"\xF0\x9F\x94\xA5_Std", "__Std"},  // a four-byte character too
      {"../..\\x/y", "______x_y"},
      {"a\xFF" "b", "a_b"},               // a stray byte counts as one character
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_art_key(c.key), c.stem) << c.key;
}

TEST(CardArtFolder, IsBesideTheSessionsFolder) {
  struct Case {
    std::string root, art;
  } cases[] = {
      {"/a/b", "/a/cardart"},
      {"/a/b/", "/a/cardart"},   // a trailing separator does not make b its own parent
      {"/a/b//", "/a/cardart"},
      {"/a/b/.", "/a/cardart"},
      {"/a", "/cardart"},
      {"/", "cardart"},          // a root has no parent
      {"sessions", "cardart"},   // the parent is the empty path
      {"sessions/", "cardart"},
      {"x/sessions", "x/cardart"},
      {"", "cardart"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(card_art_folder(c.root), std::filesystem::path(c.art)) << c.root;
  }
}

TEST(LookupCardArt, FindsExistingPicturesByKey) {
  TempTree tree;
  const auto art = tree.mkdir("cardart");
  tree.write("cardart/Fire_Std.png", "png");
  tree.write("cardart/a_b.png", "png");
  tree.mkdir("cardart/Folder_X.png");  // a folder named like a picture

  const auto paths =
      lookup_card_art(art, {"Fire_Std", "Fire_Std", "a:b", "", "Folder_X", "Missing_Y"});
  const CardArtPaths expected{
      {"Fire_Std", (art / "Fire_Std.png").string()},
      {"a:b", (art / "a_b.png").string()},
  };
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(to_compact(card_art_paths_json(lookup_card_art(tree / "missing", {"Fire_Std"}))),
            "{}");
}

TEST(LookupCardArt, KeysWithDotsAndSeparatorsStayInsideTheArtFolder) {
  TempTree tree;
  const auto art = tree.mkdir("cardart");
  tree.write("secret.png", "outside");           // one level above the art folder
  tree.write("cardart/sub/inner.png", "nested");  // below it
  for (const char* key : {"../secret", "..\\secret", "/secret", "sub/inner", "sub\\inner", ".."}) {
    EXPECT_TRUE(lookup_card_art(art, {key}).empty()) << key;
  }
  // The sanitised stem is looked up inside the folder, nowhere else.
  tree.write("cardart/___secret.png", "inside");
  tree.write("cardart/sub_inner.png", "inside");
  const auto paths = lookup_card_art(art, {"../secret", "sub/inner"});
  const CardArtPaths expected{
      {"../secret", (art / "___secret.png").string()},
      {"sub/inner", (art / "sub_inner.png").string()},
  };
  EXPECT_EQ(paths, expected);
}

TEST(CardArtSignature, ReproducesKnownVersionsFromRealFiles) {
  {
    TempTree tree;
    const auto art = tree.mkdir("cardart");
    TempTree::set_mtime_ms(tree.write("cardart/a.png", ""), 0);
    const auto info = card_art_signature(art);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "e5d2f7190427066c");
    EXPECT_EQ(to_compact(art_info_json(*info)),
              "{\"dir\":\"" + test::json_path_text(art) + "\",\"version\":\"e5d2f7190427066c\"}");
  }
  {
    TempTree tree;
    const auto art = tree.mkdir("cardart");
    const auto alpha = tree.write("cardart/Alpha_1.png", std::string(10, 'a'));
    TempTree::set_mtime_ms(alpha, 1700000000123);
    TempTree::set_mtime_ms(tree.write("cardart/beta_2.PNG", std::string(20, 'b')), 1700000000456);
    EXPECT_EQ(card_art_signature(art)->version, "078f83f122e9d87f");

    // Other files do not count: text, a name whose only dot leads, a folder.
    tree.write("cardart/readme.txt", "x");
    tree.write("cardart/.png", "x");
    tree.mkdir("cardart/dir.png");
    EXPECT_EQ(card_art_signature(art)->version, "078f83f122e9d87f");

    // Touching a picture (same size) changes the version.
    TempTree::set_mtime_ms(alpha, 1700000000124);
    EXPECT_EQ(card_art_signature(art)->version, "2ee164fbaafaf35e");
  }
}

TEST(CardArtSignature, EmptyAndMissingFolders) {
  TempTree tree;
  const auto art = tree.mkdir("cardart");
  EXPECT_EQ(card_art_signature(art)->version, "empty");
  tree.write("cardart/readme.txt", "x");
  tree.write("cardart/.png", "x");
  EXPECT_EQ(card_art_signature(art)->version, "empty");
  EXPECT_FALSE(card_art_signature(tree / "missing"));
  EXPECT_FALSE(card_art_signature(tree / "cardart/readme.txt"));  // a file, not a folder
}

#ifndef _WIN32  // POSIX links and pipes
TEST(CardArtSignature, LinksCountAsTheirPicturesAndOtherKindsAreLeftOut) {
  TempTree tree;
  const auto art = tree.mkdir("cardart");
  TempTree::set_mtime_ms(tree.write("cardart/a.png", "12345"), 1700000000999);
  std::filesystem::create_symlink(art / "a.png", art / "b.png");
  std::filesystem::create_symlink(art / "missing.png", art / "dangling.png");
  ASSERT_EQ(::mkfifo((art / "pipe.png").c_str(), 0600), 0);
  const std::vector<ArtRecord> expected{{"a", 5, 1700000000999}, {"b", 5, 1700000000999}};
  EXPECT_EQ(card_art_signature(art)->version, art_records_version(expected));
}
#endif

TEST(CardArtSignature, NameOrderNotListingOrderDecides) {
  // The same records give the same version whatever order they are given in
  // before sorting; the hash itself runs over the given order.
  const std::vector<ArtRecord> sorted{{"A", 1, 2}, {"B", 1, 2}};
  const std::vector<ArtRecord> swapped{{"B", 1, 2}, {"A", 1, 2}};
  EXPECT_NE(art_records_version(sorted), art_records_version(swapped));

#ifdef _WIN32
  GTEST_SKIP() << "names that differ only in case are one file on Windows";
#endif
  TempTree tree;
  const auto art = tree.mkdir("cardart");
  for (const char* name : {"zeta.png", "Alpha.png", "mid.png", "alpha.png"}) {
    TempTree::set_mtime_ms(tree.write(std::string("cardart/") + name, name), 1000);
  }
  const std::vector<ArtRecord> expected{
      {"Alpha", 9, 1000}, {"alpha", 9, 1000}, {"mid", 7, 1000}, {"zeta", 8, 1000}};
  EXPECT_EQ(card_art_signature(art)->version, art_records_version(expected));
}

}  // namespace
}  // namespace qm
