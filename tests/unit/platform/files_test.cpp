// Paths, file status and directory enumeration, through the platform calls
// only, so that the same cases run against both backends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "platform/files.h"

namespace {

// A one-character string holding the platform separator, so the expected paths below are built the
// same way on either backend.
const std::string S(1, PLATFORM_SEPARATOR);

// A scratch directory under the working directory, removed afterwards.
struct scratch_dir {
    // Left empty when make_directory fails; each test asserts it is non-empty before use, and the
    // destructor then removes nothing.
    std::string path;
    scratch_dir() {
        // Shared by every scratch_dir in the process, so two directories made within the same
        // second still get different names.
        static int counter = 0;
        path = "unit_platform_tmp_" + std::to_string(static_cast<long long>(time(nullptr))) + "_" +
               std::to_string(counter++);
        // Removes any directory left under the same name by an earlier run, because make_directory
        // refuses a path that already exists.
        std::filesystem::remove_all(path);
        if (make_directory(path.c_str()) != 0) path.clear();
    }
    ~scratch_dir() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    // Joins with a forward slash on every platform; the platform calls under test convert the
    // separator themselves.
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Returns true only when every byte was written and the close succeeded, so an error reported at
// close still counts as a failure.
bool write_file(const std::string &path, const std::string &data) {
    FILE *f = file_open(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose runs even after a short write, so the stream is closed on both paths.
    return fclose(f) == 0 && ok;
}

// Gives the marker text "<missing>" when file_open fails, so an absent file differs from an empty
// one in the assertions.
std::string read_file(const std::string &path) {
    FILE *f = file_open(path.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    std::string data;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    fclose(f);
    return data;
}

// Runs of slashes or backslashes collapse to one separator, but a leading run keeps two so that a
// share prefix survives: "///x" gives S S "x", and a trailing separator stays.
TEST(Separators, NormalisationTable) {
    struct Case {
        const char *input;
        std::string output;
    };
    const Case cases[] = {
        {"a/b\\\\c//d", "a" + S + "b" + S + "c" + S + "d"},
        {"//server/share", S + S + "server" + S + "share"},
        {"\\\\server\\share", S + S + "server" + S + "share"},
        {"///x", S + S + "x"},
        {"dir/", "dir" + S},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case &c : cases) {
        char buf[PATH_BUFFER_SIZE];
        // Copied into a writable buffer because fix_directory_separators edits in place; snprintf
        // also bounds it to PATH_BUFFER_SIZE.
        snprintf(buf, sizeof buf, "%s", c.input);
        fix_directory_separators(buf);
        EXPECT_EQ(c.output, buf) << c.input;
    }
}

// A path whose last byte is a dot, a space, a plus sign or a byte outside ASCII is refused with
// -1, empty output and one stderr line; the same bytes followed by an extension pass, and so does
// the empty path.
TEST(Separators, SuspiciousTrailingBytesRefused) {
    struct Case {
        const char *input;
        bool refused;
    };
    const Case cases[] = {
        {"dir/file.", true},
        {"dir/file ", true},
        {"dir/file+", true},
        {"dir/caf\xc3\xa9", true},
        {"dir/file", false},
        {"dir/file.txt", false},
        {"dir/caf\xc3\xa9.txt", false},
        {"", false},
    };
    for (const Case &c : cases) {
        char out[PATH_BUFFER_SIZE];
        // stderr is captured separately for each case, so each refusal's message is checked on its
        // own and accepted paths are shown to print nothing.
        testing::internal::CaptureStderr();
        int rc = normalize_path(c.input, out);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.refused) {
            EXPECT_EQ(-1, rc) << c.input;
            EXPECT_STREQ("", out) << c.input;
            std::string normalised = c.input;
            // Every refused input starts with "dir/", and index 3 is that slash, which the message
            // shows already converted: "dir/file." is reported as "dir" + S + "file.".
            normalised[3] = PLATFORM_SEPARATOR;
            EXPECT_EQ("Rejecting suspicious path: [" + normalised + "]\n", err) << c.input;
        } else {
            EXPECT_EQ(0, rc) << c.input;
            EXPECT_EQ("", err) << c.input;
        }
    }
}

// A 400-byte name is not refused but cut to fit the buffer, which leaves PATH_BUFFER_SIZE - 1
// bytes before the terminator.
TEST(Separators, LongPathCutTo259Bytes) {
    std::string longest(400, 'x');
    char out[PATH_BUFFER_SIZE];
    EXPECT_EQ(0, normalize_path(longest.c_str(), out));
    EXPECT_EQ(PATH_BUFFER_SIZE - 1, std::string(out).size());
}

// One file goes through writing, status, refused lookalike names, rename, replace and removal in
// this order; each step relies on the names that the step before it left behind.
TEST(Files, OpenStatRenameReplaceRemove) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string a = dir / "a.txt", b = dir / "b.txt", c = dir / "c.txt";
    ASSERT_TRUE(write_file(a, "0123456789"));
    // Mixed separators reach the same file.
    EXPECT_EQ("0123456789", read_file(dir.path + "\\\\a.txt"));

    file_info info{};
    ASSERT_EQ(0, file_stat(a.c_str(), &info));
    EXPECT_EQ(0, info.is_directory);
    // 10 is the length of "0123456789" as written above.
    EXPECT_EQ(10u, info.size);
    int64_t now = static_cast<int64_t>(time(nullptr));
    // The modification time only has to fall within 300 seconds of the current time, a wide window
    // around the file system's timestamp.
    EXPECT_LE(now - 300, info.modification_time);
    EXPECT_GE(now + 300, info.modification_time);
    ASSERT_EQ(0, file_stat(dir.path.c_str(), &info));
    // For a directory only a nonzero flag is required here; file_stat_open further down must give
    // exactly 1.
    EXPECT_NE(0, info.is_directory);
    EXPECT_EQ(-1, file_stat((dir / "missing").c_str(), &info));

    // The name with a trailing dot is refused, not silently mapped to a.txt.
    EXPECT_EQ(nullptr, file_open((a + ".").c_str(), "rb"));
    EXPECT_EQ(-1, file_stat((a + " ").c_str(), &info));

    ASSERT_TRUE(write_file(b, "bee"));
    // A rename onto the existing b.txt must fail and leave its content intact; file_replace below
    // is the call that overwrites.
    EXPECT_EQ(-1, file_rename(a.c_str(), b.c_str())) << "rename must not replace";
    EXPECT_EQ("bee", read_file(b));
    // With c.txt absent the rename succeeds, and a.txt is gone afterwards.
    EXPECT_EQ(0, file_rename(a.c_str(), c.c_str()));
    EXPECT_EQ(-1, file_stat(a.c_str(), &info));
    EXPECT_EQ("0123456789", read_file(c));
    // file_replace moves c.txt over the existing b.txt, so b then holds the ten digits and c no
    // longer exists.
    EXPECT_EQ(0, file_replace(c.c_str(), b.c_str()));
    EXPECT_EQ("0123456789", read_file(b));
    EXPECT_EQ(-1, file_stat(c.c_str(), &info));

    EXPECT_EQ(0, file_remove(b.c_str()));
    // A second removal of the same name fails with -1.
    EXPECT_EQ(-1, file_remove(b.c_str()));
    // file_remove refuses directories, so scratch_dir's destructor is what removes the scratch
    // tree.
    EXPECT_EQ(-1, file_remove(dir.path.c_str())) << "directories are not removed";
    EXPECT_EQ(-1, make_directory(dir.path.c_str())) << "already exists";
}

TEST(Files, SeekReadsFromOffset) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string a = dir / "seek.bin";
    ASSERT_TRUE(write_file(a, "0123456789"));
    FILE *f = file_open(a.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    // The offset is counted from the start of the file: 7 into "0123456789" leaves "789" to read.
    EXPECT_EQ(0, file_seek(f, 7));
    // Four zeroed bytes, so three read bytes still end in a terminator for EXPECT_STREQ.
    char buf[4] = {};
    EXPECT_EQ(3u, fread(buf, 1, 3, f));
    EXPECT_STREQ("789", buf);
    fclose(f);
}

TEST(Files, DescriptorReadsAtAnyPosition) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string a = dir / "pos.bin";
    ASSERT_TRUE(write_file(a, "0123456789"));
    EXPECT_EQ(INVALID_FILE_DESCRIPTOR, file_open_read((dir / "missing.bin").c_str()));
    file_descriptor fd = file_open_read(a.c_str());
    ASSERT_NE(INVALID_FILE_DESCRIPTOR, fd);
    struct {
        int64_t offset;
        size_t size;
        const char *want;
    } cases[] = {{7, 3, "789"}, {0, 4, "0123"}, {8, 10, "89"}, {10, 5, ""}, {99, 1, ""}};
    for (const auto &c : cases) {
        // Zeroed on every pass, so a read of 0 bytes leaves an empty string to compare.
        char buf[16] = {};
        EXPECT_EQ(static_cast<int64_t>(strlen(c.want)), file_read_at(fd, buf, c.size, c.offset));
        EXPECT_STREQ(c.want, buf) << c.offset;
    }
    EXPECT_EQ(0, file_close_descriptor(fd));
}

TEST(Files, StatOpenSeesWhatStatSeesAndOpensOnlyRegularFiles) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string a = dir / "page.txt";
    ASSERT_TRUE(write_file(a, "page"));
    file_info plain{}, both{};
    // The fd starts at 123 so that the test shows file_stat_open overwrites it, with
    // INVALID_FILE_DESCRIPTOR for a directory or a missing path.
    file_descriptor fd = 123;
    ASSERT_EQ(0, file_stat(a.c_str(), &plain));
    ASSERT_EQ(0, file_stat_open(a.c_str(), &both, &fd));
    EXPECT_EQ(plain.size, both.size);
    EXPECT_EQ(plain.modification_time, both.modification_time);
    EXPECT_EQ(0, both.is_directory);
    if (fd != INVALID_FILE_DESCRIPTOR) { // the Windows backend only looks
        char buf[8] = {};
        // When a descriptor is returned it reads from offset 0 like one from file_open_read: the
        // four bytes of "page" into eight zeroed bytes.
        EXPECT_EQ(4, file_read_at(fd, buf, sizeof buf, 0));
        EXPECT_STREQ("page", buf);
        EXPECT_EQ(0, file_close_descriptor(fd));
    }

    ASSERT_EQ(0, file_stat_open(dir.path.c_str(), &both, &fd));
    EXPECT_EQ(1, both.is_directory);
    EXPECT_EQ(INVALID_FILE_DESCRIPTOR, fd);
    // A failed call still sets fd to INVALID_FILE_DESCRIPTOR, so the caller needs no reset of its
    // own.
    EXPECT_EQ(-1, file_stat_open((dir / "missing").c_str(), &both, &fd));
    EXPECT_EQ(INVALID_FILE_DESCRIPTOR, fd);

    // Only a regular file is read; what else is there is told apart from
    // nothing at all.
    int present = -1;
    // present is 1 whenever anything exists at the path, even when no stream comes back, and 0
    // only when nothing is there.
    FILE *stream = file_open_if_present(a.c_str(), &present);
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(1, present);
    char text[8] = {};
    EXPECT_EQ(4u, fread(text, 1, sizeof text, stream));
    fclose(stream);
    EXPECT_EQ(nullptr, file_open_if_present((dir / "missing").c_str(), &present));
    EXPECT_EQ(0, present);
    EXPECT_EQ(nullptr, file_open_if_present(dir.path.c_str(), &present));
    EXPECT_EQ(1, present);
#ifndef _WIN32
    // A FIFO with no writer must not hold the caller.
    const std::string fifo = dir / "fifo";
    // The FIFO is made with the shell's mkfifo command; a nonzero status stops the test.
    ASSERT_EQ(0, std::system(("mkfifo " + fifo).c_str()));
    // Opening a FIFO for reading with no writer would block, so the stat succeeds but no
    // descriptor is opened, and file_open_if_present returns null with present set to 1.
    ASSERT_EQ(0, file_stat_open(fifo.c_str(), &both, &fd));
    EXPECT_EQ(INVALID_FILE_DESCRIPTOR, fd);
    EXPECT_EQ(nullptr, file_open_if_present(fifo.c_str(), &present));
    EXPECT_EQ(1, present);
#endif
}

TEST(Files, StatReportsSizeBeyond4GiB) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string big = dir / "big.bin";
    // (5 << 30) + 7 is 5368709127, beyond any 32-bit size; one byte written there makes the
    // expected size 5368709128.
    const int64_t offset = (int64_t{5} << 30) + 7; // sparse: no real 5 GiB written
    FILE *f = file_open(big.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(0, file_seek(f, offset));
    ASSERT_EQ('z', fputc('z', f));
    ASSERT_EQ(0, fclose(f));
    file_info info{};
    ASSERT_EQ(0, file_stat(big.c_str(), &info));
    EXPECT_EQ(static_cast<uint64_t>(offset) + 1, info.size);

    f = file_open(big.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    // Seeking the read stream to the same offset checks that reads also reach past 4 GiB.
    ASSERT_EQ(0, file_seek(f, offset));
    EXPECT_EQ('z', fgetc(f));
    fclose(f);
}

TEST(Directories, EmptyDirectoryGivesTheTwoDotEntriesThenNothing) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    dir_handle *h = dir_open(dir.path.c_str());
    ASSERT_NE(nullptr, h);
    std::multiset<std::string> names;
    // Exactly two entries are read; the multiset makes no assumption about the order of "." and
    // "..", and it would still show a duplicate.
    for (int i = 0; i < 2; i++) {
        dir_entry *e = dir_read(h);
        ASSERT_NE(nullptr, e) << i;
        names.insert(e->d_name);
    }
    EXPECT_EQ((std::multiset<std::string>{".", ".."}), names);
    // Once the end is reached, every further call keeps returning null.
    EXPECT_EQ(nullptr, dir_read(h));
    EXPECT_EQ(nullptr, dir_read(h));
    EXPECT_EQ(0, dir_close(h));
}

TEST(Directories, ListsEntriesAndRefusesNonDirectories) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_TRUE(write_file(dir / "one.txt", "1"));
    // The backslash in the name is converted like the other separators, so the listing shows
    // "sub".
    ASSERT_EQ(0, make_directory((dir.path + "\\sub").c_str()));
    std::set<std::string> names;
    // A trailing separator on the directory path is accepted.
    dir_handle *h = dir_open((dir.path + "/").c_str());
    ASSERT_NE(nullptr, h);
    for (dir_entry *e; (e = dir_read(h)) != nullptr;)
        names.insert(e->d_name);
    EXPECT_EQ(0, dir_close(h));
    EXPECT_EQ((std::set<std::string>{".", "..", "one.txt", "sub"}), names);

    // Each null argument is handled: dir_open and dir_read return null and dir_close returns -1.
    EXPECT_EQ(nullptr, dir_open(nullptr));
    EXPECT_EQ(nullptr, dir_open((dir / "one.txt").c_str()));
    EXPECT_EQ(nullptr, dir_open((dir / "absent").c_str()));
    EXPECT_EQ(nullptr, dir_read(nullptr));
    EXPECT_EQ(-1, dir_close(nullptr));
}

TEST(Files, ProgramDirectoryExists) {
    char out[PATH_BUFFER_SIZE];
    // On success get_program_directory returns the buffer it was given.
    ASSERT_EQ(out, get_program_directory(out));
    std::string d = out;
    ASSERT_FALSE(d.empty());
    // The directory comes back without a trailing separator, so callers add one before appending a
    // name.
    EXPECT_NE(PLATFORM_SEPARATOR, d.back());
    file_info info{};
    ASSERT_EQ(0, file_stat(d.c_str(), &info)) << d;
    EXPECT_NE(0, info.is_directory);
}

} // namespace
