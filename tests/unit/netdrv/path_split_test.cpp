// The bounded path splitter: drive, directory, file name and extension, each
// in its fixed buffer (3, 256, 256, 256 bytes).
#include "netdrv/path_split.h"
#include "netdrv_test_util.h"

#include <cerrno>

namespace {

struct split_case {
    std::string path;
    int status;
    std::string drive, dir, name, ext;
};

TEST(SplitPath, Table) {
    // These sit at the buffer limits. d254 plus a backslash, n255 and e255 ("." plus 254 bytes)
    // are each 255 characters, the most a 256-byte part holds with its terminator.
    const std::string d254(254, 'd'), n255(255, 'n'), e255 = "." + std::string(254, 'e');
    const split_case cases[] = {
        {"C:\\Corvane\\bin\\crvnnetdrv.exe", 0, "C:", "\\Corvane\\bin\\", "crvnnetdrv", ".exe"},
        {"crvnnetdrv", 0, "", "", "crvnnetdrv", ""},
        {"C:", 0, "C:", "", "", ""},
        {"C:crvn\\x.exe", 0, "C:", "crvn\\", "x", ".exe"},
        {"\\\\server\\share\\a.b.c", 0, "", "\\\\server\\share\\", "a.b", ".c"},
        {"C:/Corvane/crvnnetdrv.exe", 0, "C:", "/Corvane/", "crvnnetdrv", ".exe"},
        {"dir.d\\file", 0, "", "dir.d\\", "file", ""},
        {"a\\.hidden", 0, "", "a\\", "", ".hidden"},
        {"a\\", 0, "", "a\\", "", ""},
        {"", 0, "", "", "", ""},
        // Every part fits while it leaves room for its terminator.
        {"C:" + d254 + "\\x", 0, "C:", d254 + "\\", "x", ""},
        {"C:" + d254 + "d\\x", ERANGE, "", "", "", ""},
        {"C:\\" + n255, 0, "C:", "\\", n255, ""},
        {"C:\\" + n255 + "n", ERANGE, "", "", "", ""},
        {"C:\\x" + e255, 0, "C:", "\\", "x", e255},
        {"C:\\x" + e255 + "e", ERANGE, "", "", "", ""},
    };
    for (const split_case &c : cases) {
        SCOPED_TRACE(c.path.size() > 40 ? c.path.substr(0, 40) + "..." : c.path);
        split_path_parts parts;
        // Every byte is filled with 'z' first. A refused path must therefore clear every part to
        // empty rather than leave old bytes behind.
        memset(&parts, 'z', sizeof parts);
        EXPECT_EQ(split_path(c.path.c_str(), &parts), c.status);
        EXPECT_EQ(parts.drive, c.drive);
        EXPECT_EQ(parts.dir, c.dir);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.ext, c.ext);
    }
    split_path_parts parts;
    // A null path is refused with EINVAL.
    EXPECT_EQ(split_path(nullptr, &parts), EINVAL);
}

// The program directory is the drive and directory of the first word when it
// holds a backslash, otherwise the current directory and a backslash.
TEST(ProgramDirectory, Rules) {
    struct dir_case {
        const char *first_word;
        std::string program_dir, work_dir;
    };
    // Only a backslash counts as a separator here. A path with forward slashes uses the current
    // directory. work_dir is program_dir without its final backslash, and the tool path is
    // program_dir plus "tapinstall".
    const dir_case cases[] = {
        {"C:\\Corvane\\crvnnetdrv.exe", "C:\\Corvane\\", "C:\\Corvane"},
        {"\\\\server\\share\\crvnnetdrv.exe", "\\\\server\\share\\", "\\\\server\\share"},
        {"C:crvn\\crvnnetdrv", "C:crvn\\", "C:crvn"},
        {".\\crvnnetdrv", ".\\", "."},
        {"crvnnetdrv.exe", "D:\\work\\", "D:\\work"},
        {"C:/Corvane/crvnnetdrv.exe", "D:\\work\\", "D:\\work"},
        {nullptr, "D:\\work\\", "D:\\work"},
    };
    for (const dir_case &c : cases) {
        SCOPED_TRACE(c.first_word != nullptr ? c.first_word : "(none)");
        recorder r;
        netdrv_context ctx = make_context(&r, "", "");
        EXPECT_EQ(locate_program(&ctx, c.first_word), 0);
        EXPECT_EQ(ctx.program_dir, c.program_dir);
        EXPECT_EQ(ctx.work_dir, c.work_dir);
        EXPECT_EQ(ctx.tool_path, c.program_dir + "tapinstall");
        EXPECT_TRUE(ctx.tool_path_fits);
    }
}

// The current directory is read into 259 bytes so that the backslash fits.
TEST(ProgramDirectory, LongestWorkingDirectory) {
    recorder r;
    // This current directory has 258 characters, which fit the 259-byte read with their
    // terminator. Adding the backslash makes program_dir 259 characters, so the tool path no
    // longer fits.
    r.cwd = "D:\\" + std::string(255, 'w');
    netdrv_context ctx = make_context(&r, "", "");
    EXPECT_EQ(locate_program(&ctx, "crvnnetdrv"), 0);
    EXPECT_EQ(ctx.program_dir, r.cwd + "\\");
    EXPECT_FALSE(ctx.tool_path_fits);
    // At 259 characters the recorder returns ERANGE, because the text and its terminator exceed
    // 259 bytes. locate_program then reports _getcwd's error and returns 1.
    r.cwd += "w";
    EXPECT_EQ(locate_program(&ctx, "crvnnetdrv"), 1);
    EXPECT_EQ(r.err_text(), std::string("_getcwd error: ") + strerror(ERANGE) + "\n");
}

} // namespace
