// Which name a path opens: names compared as the file system compares them,
// and path segments rewritten to their stored spelling. Runs against both
// backends; the Windows one under wine folds the case of non-ASCII letters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "unit/common/scratch.h"

namespace {

bool equal(const char *a, const char *b) {
    return file_names_equal(a, strlen(a), b, strlen(b));
}

std::string resolved(const std::string &path, size_t from, int *rc) {
    char buffer[PATH_BUFFER_SIZE];
    copy_bounded(buffer, path.c_str(), sizeof(buffer));
    fix_directory_separators(buffer);
    *rc = resolve_stored_names(buffer, from);
    return buffer;
}

std::string native(std::string p) {
    for (char &c : p)
        if (c == '/' || c == '\\') c = PLATFORM_SEPARATOR;
    return p;
}

TEST(FileNames, ComparedAsTheFileSystemDoes) {
    const bool folds = FILE_NAMES_IGNORE_CASE;
    struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"secret.txt", "secret.txt", true},
        {"secret.txt", "SECRET.TXT", folds},
        {"geschützt", "GESCHÜTZT", folds}, // ü and Ü, not just ASCII
        {"ÄÖÜ", "äöü", folds},
        {"geschützt", "geschutzt", false},
        {"a", "ab", false},
        {"", "", true},
        {"x\xff", "x\xff", true}, // not UTF-8: compared as bytes
        {"x\xff", "X\xff", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(equal(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(FileNames, SegmentsTakeTheirStoredSpelling) {
    scratch_dir dir("file_names");
    const std::string base = native(dir.path());
    ASSERT_EQ(make_directory((base + native("/geschützt")).c_str()), 0);
    // Through the platform's own open: the name is UTF-8.
    FILE *f = file_open((base + native("/geschützt/Secret.txt")).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);

    int rc = -1;
    // The base itself is left alone; only what follows is looked up.
    std::string got = resolved(base + native("/GESCHÜTZT/secret.TXT"), base.size(), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, base + native(FILE_NAMES_IGNORE_CASE ? "/geschützt/Secret.txt"
                                                        : "/GESCHÜTZT/secret.TXT"));

    // A missing segment and all after it stay as given.
    got = resolved(base + native("/GESCHÜTZT/new/Sub.txt"), base.size(), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, base + native(FILE_NAMES_IGNORE_CASE ? "/geschützt/new/Sub.txt"
                                                        : "/GESCHÜTZT/new/Sub.txt"));

    // Where a search would read it as a pattern, the segment names no one file.
    got = resolved(base + native("/gesch*/Secret.txt"), base.size(), &rc);
    EXPECT_EQ(rc, FILE_NAMES_IGNORE_CASE ? -1 : 0);
    got = resolved(base + native("/geschützt/Secret?txt"), base.size(), &rc);
    EXPECT_EQ(rc, FILE_NAMES_IGNORE_CASE ? -1 : 0);
}

} // namespace
