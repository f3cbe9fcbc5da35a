// small_files: a loop's small files come from memory only while the file on
// disk is the version they were read from.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/local_time.h"
#include "webserver/handlers/small_files.h"
#include "unit/webserver/site_fixture.h"

namespace {

using site_test::scratch_dir;

struct look {
    int result = -2;
    file_info st{};
    file_descriptor fd = INVALID_FILE_DESCRIPTOR;
    const char *bytes = nullptr;

    look(small_files *files, const std::string &path) {
        result = look_at_file(files, path.c_str(), &st, &fd, &bytes);
    }
    ~look() {
        if (fd != INVALID_FILE_DESCRIPTOR) file_close_descriptor(fd);
    }
    std::string held() const { return bytes ? std::string(bytes, st.size) : "<none>"; }
};

// Files are kept only once their times are over a second old.
void let_settle() {
    sleep_milliseconds(2100);
}

TEST(SmallFiles, KeptWhileTheFileStaysTheSameVersion) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows backend looks without opening: nothing is kept";
#endif
    scratch_dir dir("small");
    const std::string a = dir.file("a.txt", "first version");
    const std::string b = dir.file("b.txt", "another file");
    const std::string big = dir.file("big.bin", std::string(SMALL_FILE_MAX + 1, 'x'));
    const std::string fresh_name = (dir.path / "fresh.txt").string();
    let_settle();
    small_files *files = small_files_create();
    ASSERT_NE(files, nullptr);

    {   // The first look opens and reads; the next one only looks at the name.
        look first(files, a);
        ASSERT_EQ(first.result, 0);
        EXPECT_NE(first.fd, INVALID_FILE_DESCRIPTOR);
        EXPECT_EQ(first.held(), "first version");
        look again(files, a);
        EXPECT_EQ(again.fd, INVALID_FILE_DESCRIPTOR);
        EXPECT_EQ(again.held(), "first version");
        EXPECT_EQ(again.st.size, 13u);
    }
    {   // Same size, new bytes, at once: another version, read again (and
        // not kept while its times are that recent).
        dir.file("a.txt", "fresh version");
        look changed(files, a);
        EXPECT_NE(changed.fd, INVALID_FILE_DESCRIPTOR);
        EXPECT_EQ(changed.held(), "<none>");
        char buf[32] = {};
        EXPECT_EQ(file_read_at(changed.fd, buf, sizeof buf, 0), 13);
        EXPECT_STREQ(buf, "fresh version");
    }
    {   // Another file moved over b, its time set back to b's: another
        // file all the same.
        look kept(files, b);
        EXPECT_EQ(kept.held(), "another file");
        file_info before = kept.st;
        dir.file("stand-in", "ANOTHER FILE");
        std::filesystem::last_write_time(
            dir.path / "stand-in", std::filesystem::last_write_time(dir.path / "b.txt"));
        std::filesystem::rename(dir.path / "stand-in", dir.path / "b.txt");
        look replaced(files, b);
        EXPECT_NE(replaced.st.version.index, before.version.index);
        EXPECT_EQ(replaced.held(), "<none>");
        EXPECT_NE(replaced.fd, INVALID_FILE_DESCRIPTOR);
    }
    {   // Gone: not found, whatever was kept.
        look kept(files, a);
        std::filesystem::remove(dir.path / "a.txt");
        look gone(files, a);
        EXPECT_EQ(gone.result, -1);
        look never(files, fresh_name);
        EXPECT_EQ(never.result, -1);
    }
    {   // Too large, or a directory: looked at as ever, never kept.
        look large(files, big);
        EXPECT_EQ(large.held(), "<none>");
        EXPECT_NE(large.fd, INVALID_FILE_DESCRIPTOR);
        look folder(files, dir.str());
        EXPECT_EQ(folder.result, 0);
        EXPECT_TRUE(folder.st.is_directory);
        EXPECT_EQ(folder.held(), "<none>");
        EXPECT_EQ(folder.fd, INVALID_FILE_DESCRIPTOR);
    }
    small_files_free(files);
}

TEST(SmallFiles, MoreFilesThanKeptTakeTurnsAndNoneIsMixedUp) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows backend looks without opening: nothing is kept";
#endif
    scratch_dir dir("many");
    const int n = SMALL_FILES_KEPT + 8;
    for (int i = 0; i < n; i++)
        dir.file("f" + std::to_string(i), "file " + std::to_string(i));
    let_settle();
    small_files *files = small_files_create();
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < n; i++) {
            look l(files, (dir.path / ("f" + std::to_string(i))).string());
            EXPECT_EQ(l.held(), "file " + std::to_string(i)) << "round " << round;
        }
    }
    small_files_free(files);
}

TEST(SmallFiles, WithoutAStoreItIsTheOrdinaryLook) {
    scratch_dir dir("none");
    const std::string a = dir.file("a.txt", "text");
    look l(nullptr, a);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.st.size, 4u);
    EXPECT_EQ(l.held(), "<none>");
}

} // namespace
