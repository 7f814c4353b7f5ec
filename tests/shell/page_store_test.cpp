#include "shell/page_store.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

namespace qm::shell {
namespace {

std::vector<unsigned char> compress(const std::string& bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

struct TestStore {
  std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
  std::vector<PageEntry> entries;

  explicit TestStore(const std::vector<std::pair<std::string, std::string>>& contents) {
    for (const auto& [path, bytes] : contents) files.emplace_back(path, compress(bytes));
    for (const auto& [path, data] : files) entries.push_back({path.c_str(), data.data(), data.size()});
  }
  PageStore store() const { return PageStore(entries); }
};

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string kFont = std::string("\x00\x01\x00\x00\x00\x10", 6);

TestStore sample() {
  return TestStore({{"/index.html", "<!doctype html><title>viewer</title>"},
                    {"/settings.html", "<!DOCTYPE html>\n<title>settings</title>"},
                    {"/assets/main-AbCd1234.js", "import './core.js';"},
                    {"/assets/styles-x.css", "body{}"},
                    {"/assets/app-icon.png", kPng},
                    {"/assets/font.ttf", kFont},
                    {"/montserrat-OFL.txt", "SIL OPEN FONT LICENSE"},
                    {"/docs/index.html", "<html>docs</html>"}});
}

TEST(PageStore, ServesWithFallbackChainAndContentTypes) {
  const TestStore t = sample();
  const PageStore store = t.store();
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/settings", "/settings.html", "text/html"},
      {"/settings.html", "/settings.html", "text/html"},
      {"/assets/main-AbCd1234.js", "/assets/main-AbCd1234.js", "text/javascript"},
      {"/assets/main-AbCd1234.js/", "/assets/main-AbCd1234.js", "text/javascript"},
      {"/assets/main-AbCd1234%2Ejs", "/assets/main-AbCd1234.js", "text/javascript"},
      {"/assets//styles-x.css", "/assets/styles-x.css", "text/css"},
      {"/assets/app-icon.png", "/assets/app-icon.png", "image/png"},
      {"/assets/font.ttf", "/assets/font.ttf", "application/font-sfnt"},
      {"/montserrat-OFL.txt", "/montserrat-OFL.txt", "text/plain"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/no/such/folder", "/index.html", "text/html"},
      {"/assets/../index.html", "/index.html", "text/html"},  // never a disk path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Result<ServedPage> page = store.serve(c.request);
    ASSERT_TRUE(page) << page.message();
    EXPECT_EQ(page->path, c.served);
    EXPECT_EQ(page->content_type, c.type);
  }
  EXPECT_EQ(store.lookup("/assets/app-icon.png"), kPng);
  EXPECT_FALSE(store.lookup("/settings").has_value());  // lookup is exact
}

TEST(PageStore, ContentTypeSniffingWinsOverExtension) {
  EXPECT_EQ(content_type_for("x.js", kPng), "image/png");
  EXPECT_EQ(content_type_for("x.svg", kPng), "image/svg+xml");  // .svg is never sniffed
  EXPECT_EQ(content_type_for("x.mjs", "export {}"), "text/javascript");
  EXPECT_EQ(content_type_for("x.json", "{}"), "application/json");
  EXPECT_EQ(content_type_for("x.ico", "\x01\x02"), "image/vnd.microsoft.icon");
  EXPECT_EQ(content_type_for("noext", "plain"), "text/html");
  EXPECT_EQ(content_type_for("x.js", "<!doctype html>"), "text/html");
}

TEST(PageStore, DamagedStreamIsAnErrorNotGarbage) {
  const unsigned char junk[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(brotli_decompress(junk, sizeof junk));
  std::vector<unsigned char> good = compress(std::string(20000, 'a'));
  EXPECT_FALSE(brotli_decompress(good.data(), good.size() - 1));  // truncated
  std::vector<unsigned char> extra = good;
  extra.push_back(0);
  EXPECT_FALSE(brotli_decompress(extra.data(), extra.size()));  // trailing bytes
  Result<std::string> out = brotli_decompress(good.data(), good.size());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, std::string(20000, 'a'));
}

// Every file under the page folder is in the table and comes back byte for
// byte, and the table holds nothing else.
TEST(EmbeddedPages, EveryFileRoundTripsByteForByte) {
  namespace fs = std::filesystem;
  const fs::path root = QM_PAGE_DIR;
  std::set<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const std::string rel = "/" + item.path().lexically_relative(root).generic_string();
    if (rel.find("/.") != std::string::npos || rel.find("/node_modules/") != std::string::npos) {
      continue;
    }
    on_disk.insert(rel);
  }
  // The page font is served from its package, not from the page folder.
  const std::string font_path = "/assets/montserrat-bold-zok-pVqG.ttf";
  const fs::path font_file = QM_PAGE_FONT;
  if (!font_file.empty()) on_disk.insert(font_path);
  const PageStore store(embedded_pages());
  std::set<std::string> embedded;
  for (const PageEntry& entry : embedded_pages()) {
    SCOPED_TRACE(entry.path);
    embedded.insert(entry.path);
    std::ifstream in(entry.path == font_path ? font_file
                                             : root / fs::path(std::string(entry.path).substr(1)),
                     std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(store.lookup(entry.path) == bytes) << "the stored bytes differ";
    Result<ServedPage> served = store.serve(entry.path);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->path, entry.path);
    EXPECT_TRUE(served->bytes == bytes) << "the served bytes differ";
    const std::string path = entry.path;
    if (path.size() > 3 && path.substr(path.size() - 3) == ".js") {
      EXPECT_EQ(served->content_type, "text/javascript");
    }
  }
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(embedded.count("/assets/core-D8JdUYEZ.js"));
}

}  // namespace
}  // namespace qm::shell
