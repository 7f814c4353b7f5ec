#include "shell/asset_scope.h"

#include <gtest/gtest.h>

#include <vector>

#include <filesystem>
#include <fstream>

#include "shell/page_url.h"
#include "test_support/wine.h"
#include "test_support/temp_dir.h"
#include "test_support/files.h"
#include "test_support/pipe_feeder.h"

namespace qm::shell {
namespace {

using test::read_file;
using test::write_file;

namespace fs = std::filesystem;

std::string url_path(const fs::path& file) {
  const std::string url = asset_url(file.string());
  return url.substr(std::string("qm-asset://localhost").size());
}

TEST(AssetScope, ServesInsideAndRefusesEscapes) {
  test::TempDir tmp;
  const fs::path art = tmp.path() / "data" / "cardart";
  const fs::path added = tmp.path() / "elsewhere" / "cardart";
  write_file(art / "Card_A.png", "\x89PNG-a");
  write_file(added / "O'Brien (1).png", "\x89PNG-b");
  write_file(tmp.path() / "secret.txt", "secret");
  write_file(tmp.path() / "data" / "cardart-evil" / "x.png", "evil");
  // Wine makes no symbolic links; there the two link cases are left out.
  std::error_code link_error;
  fs::create_symlink(tmp.path() / "secret.txt", art / "link.png", link_error);
  if (!link_error) fs::create_directory_symlink(tmp.path(), art / "up", link_error);
  const bool links = !link_error;

  AssetScope scope;
  ASSERT_TRUE(scope.allow_dir(art));
  EXPECT_FALSE(scope.allow_dir("cardart"));  // relative: refused

  AssetResponse r = scope.serve(url_path(art / "Card_A.png"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "\x89PNG-a");
  EXPECT_EQ(r.content_type, "image/png");

  // Not allowed until the folder is added at run time.
  EXPECT_EQ(scope.serve(url_path(added / "O'Brien (1).png")).status, 403);
  ASSERT_TRUE(scope.allow_dir(added));
  EXPECT_EQ(scope.serve(url_path(added / "O'Brien (1).png")).status, 200);

  struct Case {
    std::string path;
    int status;
  };
  std::vector<Case> cases = {
      {url_path(art / ".." / ".." / "secret.txt"), 403},       // climbs with ..
      {"/" + (art / ".." / ".." / "secret.txt").string(), 403},  // unencoded
      {url_path(tmp.path() / "secret.txt"), 403},                // outside
      {url_path(tmp.path() / "data" / "cardart-evil" / "x.png"), 403},  // prefix, not folder
      {url_path(art / "missing.png"), 404},
      {url_path(art), 404},                                      // a folder is no file
      {url_path("cardart/Card_A.png"), 403},                     // relative
      {"/%2", 403},                                              // bad encoding
      {"/%00", 403},
  };
  if (links) {
    cases.push_back({url_path(art / "link.png"), 403});               // link leading outside
    cases.push_back({url_path(art / "up" / "secret.txt"), 403});      // folder link leading outside
  } else {
    EXPECT_TRUE(test::running_under_wine()) << link_error.message();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(scope.serve(c.path).status, c.status);
  }
}

// Card pictures are outside files: a pipe standing at a picture's name is
// refused at once, and a file past the ceiling is not read.
TEST(AssetScope, ServesOnlyRegularFilesUpToTheCeiling) {
  test::TempDir tmp;
  const fs::path art = tmp.path() / "cardart";
  write_file(art / "Card_A.png", "\x89PNG-a");
  {
    std::ofstream big(art / "Big.png", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(kAssetMaxBytes));
    big.put('x');  // one byte past the ceiling, the rest a hole
  }
  AssetScope scope;
  ASSERT_TRUE(scope.allow_dir(art));
  EXPECT_EQ(scope.serve(url_path(art / "Card_A.png")).status, 200);
  EXPECT_EQ(scope.serve(url_path(art / "Big.png")).status, 404);
#ifndef _WIN32
  test::PipeFeeder pipe(art / "Card_P.png", "\x89PNG-p");
  ASSERT_TRUE(pipe.ok());
  EXPECT_EQ(scope.serve(url_path(art / "Card_P.png")).status, 404);
  fs::create_symlink("/dev/zero", art / "Card_Z.png");
  EXPECT_EQ(scope.serve(url_path(art / "Card_Z.png")).status, 403);  // leads outside
#endif
}

// A folder allowed with a trailing separator ends in an empty component;
// the comparison must not walk past the end of a shorter path.
TEST(AssetScope, FolderWithTrailingSeparator) {
  test::TempDir tmp;
  const fs::path art = tmp.path() / "cardart";
  write_file(art / "Card_A.png", "\x89PNG-a");
  AssetScope scope;
  ASSERT_TRUE(scope.allow_dir(art.string() + "/"));
  EXPECT_TRUE(scope.contains(art));
  EXPECT_TRUE(scope.contains(art / ""));
  EXPECT_TRUE(scope.contains(art / "Card_A.png"));
  EXPECT_FALSE(scope.contains(tmp.path()));
  EXPECT_FALSE(scope.contains(tmp.path() / "cardart-evil" / "x.png"));
  EXPECT_FALSE(scope.contains("/"));
  EXPECT_EQ(scope.serve(url_path(art / "Card_A.png")).status, 200);
  EXPECT_EQ(scope.serve(url_path(art)).status, 404);
  EXPECT_EQ(scope.serve(url_path(tmp.path())).status, 403);
}

TEST(AssetScope, AnswersByteRanges) {
  test::TempDir tmp;
  write_file(tmp.path() / "a.bin", "0123456789");
  AssetScope scope;
  ASSERT_TRUE(scope.allow_dir(tmp.path()));
  const std::string path = url_path(tmp.path() / "a.bin");
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  } cases[] = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=10-", 416, "range not satisfiable", "bytes */10"},
      {"bytes=4-2", 416, "range not satisfiable", "bytes */10"},
      {"items=1-2", 416, "range not satisfiable", "bytes */10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    AssetResponse r = scope.serve(path, std::string_view(c.range));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.content_range, c.content_range);
  }
}

TEST(PageUrl, ParsesOriginsAndEncodesAssetPaths) {
  EXPECT_EQ(page_url("index.html"), "quillmark://localhost/index.html");
  EXPECT_EQ(page_url("/settings.html"), "quillmark://localhost/settings.html");
  EXPECT_TRUE(is_own_origin("quillmark://localhost/settings.html?x=1#y"));
  EXPECT_TRUE(is_own_origin("QUILLMARK://LOCALHOST/"));
  for (const char* other : {"quillmark://evil/index.html", "quillmark://localhost:8080/",
                            "https://localhost/index.html", "file:///index.html",
                            "quillmark:index.html", "quillmark://user@localhost/", "data:text/html,x",
                            "javascript:alert(1)", ""}) {
    EXPECT_FALSE(is_own_origin(other)) << other;
  }
  auto u = parse_url("https://Example.COM:443/a/b?q=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "example.com");
  EXPECT_FALSE(u->port);
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "q=1");
  EXPECT_EQ(u->fragment, "f");
  EXPECT_EQ(asset_url("/a b/O'x(1).png"), "qm-asset://localhost/%2Fa%20b%2FO%27x%281%29.png");
  EXPECT_EQ(percent_decode("%2Fa%20b"), "/a b");
  EXPECT_FALSE(percent_decode("%4"));
  EXPECT_FALSE(percent_decode("%zz"));
}

}  // namespace
}  // namespace qm::shell
