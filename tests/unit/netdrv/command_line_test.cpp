// crvnnetdrv's command line: which commands run, in which order, and what is
// printed, for a table of command lines.
#include "netdrv_test_util.h"

#include <cerrno>

namespace {

// The program's directory, C:\Corvane\, gives both TOOL (that directory plus "tapinstall") and the
// directory entered first, "cd C:\Corvane", which is the same directory without its final
// backslash.
const char PROGRAM[] = "C:\\Corvane\\crvnnetdrv.exe";
const std::string TOOL = "C:\\Corvane\\tapinstall";
// Printed once for each option letter that is not known. "-x -y" prints it twice, and "-xu" prints
// it and still runs the remove.
const std::string USAGE = "Usage: crvnnetdrv.exe -[i|u] {install|uninstall} \n";

// Holds the value netdrv_main returned, the recorded commands with the listing paths replaced by
// <before> and <after>, and everything written to out and err.
struct run_result {
    int status;
    std::vector<std::string> calls;
    std::string out;
    std::string err;
};

// Runs the program's logic on the words (after the program path) with the
// listings in a scratch folder: the tool's install verb adds NEW_ROW.
run_result run_words(const std::vector<std::string> &words, const char *program = PROGRAM,
                     recorder *r = nullptr) {
    // A caller passes its own recorder when it must set cwd_error or chdir_error before the run;
    // otherwise this local one serves.
    recorder local;
    if (r == nullptr) r = &local;
    scratch_dir dir;
    std::string before = dir.file("before.lst");
    std::string after = dir.file("after.lst");
    // The after listing has NEW_ROW between the other two rows. An install therefore finds
    // "Ethernet 3" and renames it, because the recorder switches to after_listing once the install
    // verb has run.
    r->before_listing = listing({LOOPBACK_ROW, ETHERNET_ROW});
    r->after_listing = listing({LOOPBACK_ROW, NEW_ROW, ETHERNET_ROW});
    netdrv_context ctx = make_context(r, before, after);
    // The program path comes first, as argv[0] does. Each &w[0] points into argv_text, so
    // argv_text must not grow after this. Example: {"-u"} gives argv {PROGRAM, "-u", nullptr} and
    // argc 2, because the terminating nullptr is not counted.
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &w : argv_text)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    run_result result;
    result.status = netdrv_main(&ctx, static_cast<int>(argv.size()) - 1, argv.data());
    // Listing paths differ per run: name them by role.
    for (std::string call : r->calls) {
        size_t at;
        while ((at = call.find(before)) != std::string::npos)
            call.replace(at, before.size(), "<before>");
        while ((at = call.find(after)) != std::string::npos)
            call.replace(at, after.size(), "<after>");
        result.calls.push_back(call);
    }
    result.out = r->out_text();
    result.err = r->err_text();
    return result;
}

// The full -i sequence: enter the program directory, remove first, list, install, list again,
// rename the interface that appeared, then disable.
const std::vector<std::string> INSTALL = {"cd C:\\Corvane",         remove_command(TOOL),
                                          list_command("<before>"), install_command(TOOL),
                                          list_command("<after>"),  rename_command("Ethernet 3"),
                                          disable_command(TOOL)};
// Printed with no newline after it.
const std::string FOUND = "Device found(Ethernet 3)";

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct line_case {
    std::vector<std::string> words;
    std::vector<std::string> calls;
    std::string out;
};

TEST(CommandLine, Table) {
    const std::vector<std::string> REMOVE = {remove_command(TOOL)};
    // Every row returns 0 and writes nothing to err. Option letters in one word run in the order
    // given ("-ui" removes, then installs), and case is ignored. The first word without a leading
    // dash, or "--", or a lone "-", ends the options: "-u install -i" runs only the remove.
    const line_case cases[] = {
        {{}, {}, ""},
        {{"install"}, {}, ""},
        {{"uninstall", "-u"}, {}, ""},
        {{"-x"}, {}, USAGE},
        {{"-i"}, INSTALL, FOUND},
        {{"-I"}, INSTALL, FOUND},
        {{"-u"}, REMOVE, ""},
        {{"-U"}, REMOVE, ""},
        {{"-ui"}, join({REMOVE, INSTALL}), FOUND},
        {{"-iu"}, join({INSTALL, REMOVE}), FOUND},
        {{"-u", "-u"}, join({REMOVE, REMOVE}), ""},
        {{"-i", "install"}, INSTALL, FOUND},
        {{"-u", "install", "-i"}, REMOVE, ""},
        {{"-xu"}, REMOVE, USAGE},
        {{"-N"}, {}, USAGE},
        {{"-:"}, {}, USAGE},
        // n takes the rest of its word or the next word, and is not acted on.
        {{"-n"}, {}, USAGE},
        {{"-n", "name"}, {}, USAGE},
        {{"-nname", "-u"}, REMOVE, USAGE},
        {{"-un", "name", "-u"}, join({REMOVE, REMOVE}), USAGE},
        {{"-n", "-u"}, {}, USAGE},
        {{"-u", "-n"}, REMOVE, USAGE},
        {{"--"}, {}, ""},
        {{"--", "-u"}, {}, ""},
        {{"-"}, {}, ""},
        {{"-", "-u"}, {}, ""},
        {{"-u", "--", "-i"}, REMOVE, ""},
        {{"-x", "-y"}, {}, USAGE + USAGE},
    };
    for (const line_case &c : cases) {
        std::string line;
        for (const std::string &w : c.words)
            line += " " + w;
        SCOPED_TRACE("crvnnetdrv.exe" + line);
        run_result r = run_words(c.words);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// With equal listings no interface is new, so the install stops after the second listing: there is
// no rename and no disable.
TEST(CommandLine, InstallWithoutNewInterfaceRenamesAndDisablesNothing) {
    recorder r;
    scratch_dir dir;
    std::string before = dir.file("before.lst"), after = dir.file("after.lst");
    r.before_listing = r.after_listing = listing({LOOPBACK_ROW, ETHERNET_ROW});
    netdrv_context ctx = make_context(&r, before, after);
    // locate_program must run before install_adapter, because it sets the tool path and the
    // directory that install_adapter uses.
    ASSERT_EQ(locate_program(&ctx, PROGRAM), 0);
    install_adapter(&ctx);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"cd C:\\Corvane", remove_command(TOOL),
                                                 list_command(before), install_command(TOOL),
                                                 list_command(after)}));
    EXPECT_EQ(r.out_text(), "");
}

// The listings are deleted before netsh writes them: stale files from an
// earlier run must not be compared when netsh writes nothing.
TEST(CommandLine, InstallDeletesOldListings) {
    recorder r;
    // The listing commands are still recorded, but no file is written. Only the stale files
    // written below exist until install_adapter deletes them.
    r.write_listings = false;
    scratch_dir dir;
    std::string before = dir.file("before.lst"), after = dir.file("after.lst");
    write_file(before, listing({LOOPBACK_ROW}));
    write_file(after, listing({LOOPBACK_ROW, NEW_ROW}));
    netdrv_context ctx = make_context(&r, before, after);
    ASSERT_EQ(locate_program(&ctx, PROGRAM), 0);
    install_adapter(&ctx);
    // The five calls are cd, remove, list, install and list. There is no rename, because the
    // before listing could not be opened.
    EXPECT_EQ(r.calls.size(), 5u);
    EXPECT_EQ(r.out_text(), "Can't open " + before);
    EXPECT_FALSE(std::filesystem::exists(after));
}

// A failed directory change is reported, with one message for each errno value (any other value
// reads "Unknown error."), and the whole install still runs.
TEST(CommandLine, DirectoryChangeFailureIsPrintedAndInstallGoesOn) {
    struct dir_case {
        int error;
        std::string out;
    };
    const dir_case cases[] = {
        {ENOENT, "Unable to locate the directory: C:\\Corvane\n"},
        {EINVAL, "Invalid buffer.\n"},
        {EACCES, "Unknown error.\n"},
    };
    for (const dir_case &c : cases) {
        SCOPED_TRACE(c.error);
        recorder r;
        r.chdir_error = c.error;
        run_result result = run_words({"-i"}, PROGRAM, &r);
        EXPECT_EQ(result.calls, INSTALL);
        EXPECT_EQ(result.out, c.out + FOUND);
    }
}

TEST(CommandLine, ProgramPathThatCannotBeSplitEndsWithStatusOne) {
    // The directory part is a backslash, 255 bytes and a backslash: 257 characters, which do not
    // fit the 256-byte directory buffer. The split fails with ERANGE before any command runs.
    std::string program = "C:\\" + std::string(255, 'd') + "\\crvnnetdrv.exe";
    run_result r = run_words({"-u"}, program.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(r.out, "Error splitting the path. Error code " + std::to_string(ERANGE) + ".\n");
}

TEST(CommandLine, UnreadableWorkingDirectoryEndsWithStatusOne) {
    recorder rec;
    rec.cwd_error = ENOENT;
    // A program named without a backslash needs the current directory. When that cannot be read,
    // the error goes to err and the run ends with 1.
    run_result r = run_words({"-u"}, "crvnnetdrv", &rec);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("_getcwd error: ") + strerror(ENOENT) + "\n");
}

TEST(CommandLine, ProgramNamedWithoutDirectoryUsesWorkingDirectory) {
    run_result r = run_words({"-u"}, "crvnnetdrv");
    // "D:\work" is the recorder's default current directory. A backslash is added before
    // "tapinstall".
    EXPECT_EQ(r.calls, std::vector<std::string>{remove_command("D:\\work\\tapinstall")});
}

// The tool's commands have 256-byte buffers: one that does not fit is not
// run at all rather than cut (a cut command runs something else).
TEST(CommandLine, ToolCommandsThatDoNotFitAreNotRun) {
    struct fit_case {
        size_t dir_length;             // of the program directory, backslash included
        std::vector<std::string> runs; // tool verbs run for -iu
        size_t refused;
    };
    // The tool path is dir + 10 bytes in 256; the commands are dir + 27
    // (remove) and dir + 41 (install) bytes in 256.
    const fit_case cases[] = {
        {214, {"remove", "install", "disable", "remove"}, 0},
        {215, {"remove", "remove"}, 1},
        {228, {"remove", "remove"}, 1},
        {229, {}, 3},
        {245, {}, 3},
        {246, {}, 3},
    };
    for (const fit_case &c : cases) {
        SCOPED_TRACE(c.dir_length);
        // "C:\" is 3 bytes and the final backslash is 1 more, so dir_length - 4 filler bytes give
        // exactly dir_length.
        std::string dir = "C:\\" + std::string(c.dir_length - 4, 'p') + "\\";
        ASSERT_EQ(dir.size(), c.dir_length);
        std::string program = dir + "crvnnetdrv.exe";
        run_result result = run_words({"-iu"}, program.c_str());
        std::vector<std::string> verbs;
        for (const std::string &call : result.calls) {
            // Only tool commands start with a quote. The netsh listing and rename commands are
            // skipped.
            if (call[0] != '"') continue;
            // The prefix is a quote, dir, "tapinstall" and a quote: dir_length + 12 bytes.
            EXPECT_EQ(call.compare(0, dir.size() + 12, "\"" + dir + "tapinstall\""), 0) << call;
            // A command that ran must have left room for its terminator in 256 bytes.
            EXPECT_LT(call.size(), 256u);
            // The verb starts after the closing quote and its space, and runs to the next space.
            size_t verb = call.find("\" ") + 2;
            verbs.push_back(call.substr(verb, call.find(' ', verb) - verb));
        }
        EXPECT_EQ(verbs, c.runs);
        size_t refused = 0;
        const std::string message = "Command too long, not run.\n";
        // Worked case: at 215 the install is 256 bytes and is refused. The remove is 242 bytes, so
        // both removes run. The listings stay equal, so there is no disable: refused is 1.
        for (size_t at = 0; (at = result.out.find(message, at)) != std::string::npos; at++)
            refused++;
        EXPECT_EQ(refused, c.refused);
    }
}

} // namespace
