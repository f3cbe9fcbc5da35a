// put_dir: directories made on the way to an upload target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "webserver/handlers/put.h"

namespace fs = std::filesystem;

TEST(SecPut, PutDirMakesDirectoriesOnTheWay) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec) / ("sec_put_" + std::to_string(rand()));
    fs::create_directories(base, ec);
    std::string b = base.string();

    // A file target: every directory before the name is made, outermost first.
    EXPECT_EQ(put_dir((b + "/a/b/c/file.txt").c_str()), 1);
    EXPECT_TRUE(fs::is_directory(base / "a" / "b" / "c"));
    EXPECT_FALSE(fs::exists(base / "a" / "b" / "c" / "file.txt"));

    // A trailing separator names a directory: made, and 0.
    EXPECT_EQ(put_dir((b + "/x/y/").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(base / "x" / "y"));
    EXPECT_EQ(put_dir((b + "\\x\\z\\").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(base / "x" / "z"));

    // Existing directories are fine; a plain file in the way is not.
    EXPECT_EQ(put_dir((b + "/a/b/other").c_str()), 1);
    std::ofstream(base / "plain") << "x";
    EXPECT_EQ(put_dir((b + "/plain/sub/f").c_str()), -1);

    // The first two bytes are never split.
    EXPECT_EQ(put_dir("ab"), 1);
    fs::remove_all(base, ec);
}
