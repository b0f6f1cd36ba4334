// The page as the program serves it: every file decompresses to what was built, and
// paths outside the page find nothing.

#include "parlox/shell/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace parlox::shell {
namespace {

// Splits PAGE_FILES at its commas: "a,b" gives "a" and "b". An empty list gives no names, which
// the first assertion of the test below catches.
std::vector<std::string> page_files() {
    std::vector<std::string> files;
    std::istringstream list(PAGE_FILES);
    for (std::string name; std::getline(list, name, ',');)
        files.push_back(name);
    return files;
}

TEST(Assets, EveryFileComesBackAsBuilt) {
    auto files = page_files();
    ASSERT_FALSE(files.empty());
    // The loop below looks up only listed names, so the count is what shows that nothing else was
    // embedded.
    EXPECT_EQ(embedded_assets().size(), files.size());
    for (const auto& name : files) {
        SCOPED_TRACE(name);
        std::ifstream file(std::string(PAGE_DIR) + "/" + name, std::ios::binary);
        std::string expected(std::istreambuf_iterator<char>(file), {});
        auto asset = load_asset("/" + name);
        // Two layers: the outer value says the lookup did not fail, the inner one that the path
        // names a file. A missing file is a success with nothing inside.
        ASSERT_TRUE(asset && *asset);
        EXPECT_EQ((*asset)->content, expected);
        EXPECT_LT(embedded_assets().front().compressed.size(), embedded_assets().front().size);
    }
    EXPECT_EQ(load_asset("/").value()->content, load_asset("/index.html").value()->content);
}

TEST(Assets, PathsOutsideThePageFindNothing) {
    // Near misses of real paths. Matching is exact: no case folding, percent decoding or slash
    // clean-up, and the leading slash is required.
    for (const char* path : {"/missing.js", "/../index.html", "//index.html", "/index.html/",
                             "/INDEX.HTML", "/%69ndex.html", "index"}) {
        SCOPED_TRACE(path);
        auto asset = load_asset(path);
        ASSERT_TRUE(asset);
        EXPECT_FALSE(*asset);
    }
}

TEST(Assets, ContentTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html; charset=utf-8"},   {"app.js", "text/javascript; charset=utf-8"},
        {"app.css", "text/css; charset=utf-8"},       {"flags.woff2", "font/woff2"},
        {"LICENSE.txt", "text/plain; charset=utf-8"}, {"blob", "application/octet-stream"},
    };
    // "blob" has no extension and gets the generic binary type.
    for (const auto& [name, type] : cases)
        EXPECT_EQ(mime_type(name), type) << name;
}

} // namespace
} // namespace parlox::shell
