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
    bool password_file_absent = false;

    // As a loop looks: after reading a request.
    look(small_files *files, const std::string &path) {
        small_files_bytes_read(files);
        result = look_at_file(files, path.c_str(), &st, &fd, &bytes, &password_file_absent);
    }
    ~look() {
        if (fd != INVALID_FILE_DESCRIPTOR) file_close_descriptor(fd);
    }
    std::string held() const { return bytes ? std::string(bytes, st.size) : "<none>"; }
    // What the answer would carry: the kept bytes, or the opened file's.
    std::string content() const {
        if (bytes != nullptr) return held();
        std::string out(st.size, '\0');
        if (fd == INVALID_FILE_DESCRIPTOR ||
            file_read_at(fd, &out[0], st.size, 0) != static_cast<int64_t>(st.size))
            return "<unread>";
        return out;
    }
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

// Where the system tells of changes, a kept file is watched: it is then
// taken on trust (no look at its name, nor at its directory's password file)
// until a change to it, or to any name on its way, is told.
TEST(SmallFiles, AWatchedFileIsTakenOnTrustOnlyUntilAChangeIsTold) {
#ifndef __linux__
    GTEST_SKIP() << "nothing is watched where the system does not tell of changes";
#endif
    namespace fs = std::filesystem;
    scratch_dir dir("watched");
    const std::string a = dir.file("site/one/a.txt", "version one");
    const std::string b = dir.file("site/two/b.txt", "guarded one");
    const std::string c = dir.file("site/three/c.txt", "moved away!");
    dir.file("site/five/e.txt", "behind link");
    fs::create_directory_symlink(dir.path / "site" / "five", dir.path / "site" / "linked");
    const std::string e = (dir.path / "site" / "linked" / "e.txt").string();
    let_settle();
    small_files *files = small_files_create();
    ASSERT_NE(files, nullptr);
    for (const std::string &p : {a, b, c, e}) {
        look first(files, p);
        ASSERT_EQ(first.result, 0) << p;
    }
    for (const std::string &p : {a, b, c}) {
        look trusted(files, p);
        EXPECT_TRUE(trusted.password_file_absent) << p;
        EXPECT_EQ(trusted.fd, INVALID_FILE_DESCRIPTOR) << p;
    }
    {   // A link on the way: never taken on trust, looked at each time.
        look linked(files, e);
        EXPECT_FALSE(linked.password_file_absent);
        EXPECT_EQ(linked.content(), "behind link");
    }
    {   // Another file of the same directory changing is nothing to a.
        dir.file("site/one/access.log", "a line");
        look still(files, a);
        EXPECT_TRUE(still.password_file_absent);
    }
    {   // New bytes of the same size, its time set back.
        fs::file_time_type t = fs::last_write_time(a);
        dir.file("site/one/a.txt", "version TWO");
        fs::last_write_time(a, t);
        look changed(files, a);
        EXPECT_EQ(changed.content(), "version TWO");
    }
    {   // A password file appearing in the directory.
        dir.file("site/two/.htpasswd", "");
        look guarded(files, b);
        EXPECT_FALSE(guarded.password_file_absent);
        EXPECT_EQ(guarded.content(), "guarded one");
        look again(files, b);
        EXPECT_FALSE(again.password_file_absent);
    }
    {   // A directory on the way moved aside and another put in its place,
        // holding a file of the same size and times.
        fs::file_time_type t = fs::last_write_time(c);
        fs::rename(dir.path / "site" / "three", dir.path / "site" / "three-old");
        dir.file("site/three/c.txt", "stand-in!!!");
        fs::last_write_time(c, t);
        look moved(files, c);
        EXPECT_EQ(moved.content(), "stand-in!!!");
        fs::remove_all(dir.path / "site" / "three");
        look gone(files, c);
        EXPECT_EQ(gone.result, -1);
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
