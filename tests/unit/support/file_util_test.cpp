// File copy, move and locked append, one-line text files, signatures and
// command execution.
#include "support/file_util.h"

#include "platform/host_identity.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "support/command.h"
#include "support/memory.h"
#include "support_test_util.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Messages passed to the support error logger while a logger_guard is alive. The guard clears the
// list first, so a test can count exactly the messages its own calls produced.
std::vector<std::string> logged;
void capture_logger(const char *message) {
    logged.push_back(message);
}

// Points the support error logger at capture_logger for one test's scope, then sets it back to
// null on destruction so messages from later tests are not collected here.
struct logger_guard {
    logger_guard() {
        logged.clear();
        support_set_error_logger(capture_logger);
    }
    ~logger_guard() { support_set_error_logger(nullptr); }
};

// Builds size bytes cycling through the 23 letters 'a' to 'w', so pattern(25) ends in "wab". A
// 23-byte cycle never lines up with sizes such as 4096, so a chunk that is dropped, repeated or
// misplaced changes the compared text.
std::string pattern(size_t size) {
    std::string bytes;
    for (size_t i = 0; i < size; i++)
        bytes += (char)('a' + i % 23);
    return bytes;
}

// The platform's command interpreter and the arguments that make it run
// script.
std::string shell() {
    // Returns the command interpreter to launch: cmd.exe under the Windows backend and /bin/sh
    // otherwise.
    return windows_backend() ? "C:\\windows\\system32\\cmd.exe" : "/bin/sh";
}

// cmd.exe takes the script as is after /c, but sh gets it after -c inside double quotes, so "exit
// 3" becomes -c "exit 3". A script used here must not itself contain a double quote.
std::string shell_arguments(const std::string &script) {
    return windows_backend() ? "/c " + script : "-c \"" + script + "\"";
}

} // namespace

// file_copy and file_move return 0 on success and 1 on failure. Copying onto the longer "old
// target content" must leave exactly "alpha", so the target is fully replaced and not overwritten
// in place.
TEST(file_util, copy_and_move) {
    scratch_dir dir("cp");
    write_file(dir.file("a"), "alpha");
    write_file(dir.file("b"), "old target content");
    EXPECT_EQ(file_copy(dir.file("a").c_str(), dir.file("b").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("b")), "alpha");
    EXPECT_EQ(file_copy(dir.file("missing").c_str(), dir.file("c").c_str()), 1);

    write_file(dir.file("c"), "replaced");
    EXPECT_EQ(file_move(dir.file("a").c_str(), dir.file("c").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("c")), "alpha");
    // path_kind returns -1 for a path that does not exist, which shows the move removed its
    // source.
    EXPECT_EQ(path_kind(dir.file("a").c_str()), -1);
    EXPECT_EQ(file_move(dir.file("a").c_str(), dir.file("d").c_str()), 1);
}

// Unlike copy and move, file_append_locked returns 1 on success and 0 on failure. The sizes cover
// an empty source, a short one, and sizes at and beyond 4096 bytes.
TEST(file_util, append_locked) {
    scratch_dir dir("app");
    for (size_t size : {(size_t)0, (size_t)10, (size_t)4096, (size_t)10000}) {
        std::string source = pattern(size);
        write_file(dir.file("src"), source);
        write_file(dir.file("dst"), "head:");
        EXPECT_EQ(file_append_locked(dir.file("src").c_str(), dir.file("dst").c_str()), 1);
        EXPECT_EQ(read_file(dir.file("dst")), "head:" + source) << size;
    }
    // A missing target is created.
    EXPECT_EQ(file_append_locked(dir.file("src").c_str(), dir.file("new").c_str()), 1);
    // After the loop, src still holds pattern(10000) from the last size.
    EXPECT_EQ(read_file(dir.file("new")), pattern(10000));
    EXPECT_EQ(file_append_locked(dir.file("missing").c_str(), dir.file("dst").c_str()), 0);
    // A target in a missing directory is not created, and the call fails with 0.
    EXPECT_EQ(file_append_locked(dir.file("src").c_str(), dir.file("no_dir/x").c_str()), 0);

    // The source is opened without sharing: a holder makes the append fail.
    raw_file held = raw_open_read_exclusive(dir.file("src").c_str());
    ASSERT_NE(held, INVALID_RAW_FILE);
    EXPECT_EQ(file_append_locked(dir.file("src").c_str(), dir.file("dst").c_str()), 0);
    raw_close(held);
}

TEST(file_util, append_waits_for_a_locked_range) {
    // Another process appends while this one holds a lock over the end of
    // the target and then extends it: the append must wait and go after the
    // new end instead of writing over it.
    scratch_dir dir("lock");
    write_file(dir.file("src"), "appended");
    write_file(dir.file("dst"), "0123456789");
    raw_file target = raw_open_write(dir.file("dst").c_str());
    ASSERT_NE(target, INVALID_RAW_FILE);
    // Locks a range that starts at offset 10, the current end of "0123456789". The child's append
    // will touch that range and so must block.
    ASSERT_EQ(raw_lock(target, 10, 100), 0);
    int code = -1;
    // run_child blocks until the child exits and returns its exit code. It therefore runs on a
    // thread, so this thread stays free to extend and unlock the file.
    std::thread child([&] {
        code = run_child("append", {{"CRVN_SUPP_SRC", dir.file("src")},
                                    {"CRVN_SUPP_DST", dir.file("dst")},
                                    {"CRVN_SUPP_MARK", dir.file("started")}});
    });
    // Polls for up to 1000 × 10 ms for the child's marker, since path_kind returns 0 once the file
    // exists. The extra 100 ms gives the child time to get from writing the marker into the
    // blocked append.
    for (int i = 0; i < 1000 && path_kind(dir.file("started").c_str()) != 0; i++)
        sleep_milliseconds(10);
    sleep_milliseconds(100);
    // Seeking to the end still gives 10, which shows the child has not written anything past the
    // lock.
    EXPECT_EQ(raw_seek_end(target), 10);
    EXPECT_EQ(raw_write(target, "LOCKED", 6), 6);
    // Unlocking lets the child continue. The expected text puts "appended" after "LOCKED", which
    // shows the child appended at the new 16-byte end.
    raw_unlock(target, 10, 100);
    raw_close(target);
    child.join();
    // Exit code 0 means the child's file_append_locked returned 1.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(dir.file("dst")), "0123456789LOCKEDappended");
}

TEST(child_process, append) {
    // Only does work when started by run_child with the CRVN_SUPP_* variables set. In a normal
    // test run it is skipped.
    if (!in_child_process()) GTEST_SKIP() << "helper of append_waits_for_a_locked_range";
    // The marker is written before the append starts, so the parent knows the child is about to
    // block on the lock.
    write_file(child_var("CRVN_SUPP_MARK"), "x");
    int result =
        file_append_locked(child_var("CRVN_SUPP_SRC").c_str(), child_var("CRVN_SUPP_DST").c_str());
    // Maps success to exit code 0 and any failure to 4, which the parent checks as code.
    exit(result == 1 ? 0 : 4);
}

TEST(file_util, load_advanced_text) {
    scratch_dir dir("adv");
    logger_guard guard;
    write_file(dir.file("t"), "first line \t\r\nsecond\n");
    // Returns a heap string that the caller frees with free. Only the first line is kept, and the
    // trailing spaces, tab and carriage return are removed. A successful load logs nothing.
    char *text = load_advanced_text(dir.file("t").c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "first line");
    free(text);
    EXPECT_TRUE(logged.empty());

    // A missing file gives null and one message: the fixed prefix with the path, then " - " and a
    // reason. That reason is the non-empty tail checked on the next line.
    EXPECT_EQ(load_advanced_text(dir.file("missing").c_str()), nullptr);
    ASSERT_EQ(logged.size(), 1u);
    std::string prefix = "Missing 'Advanced Text' file: '" + dir.file("missing") + "' - ";
    EXPECT_EQ(logged[0].compare(0, prefix.size(), prefix), 0) << logged[0];
    EXPECT_GT(logged[0].size(), prefix.size());

    write_file(dir.file("empty"), "");
    // An existing but empty file also gives null, with a different message from the missing-file
    // case.
    EXPECT_EQ(load_advanced_text(dir.file("empty").c_str()), nullptr);
    ASSERT_EQ(logged.size(), 2u);
    prefix = "Fatal error reading advanced text: '" + dir.file("empty") + "' - ";
    EXPECT_EQ(logged[1].compare(0, prefix.size(), prefix), 0) << logged[1];
}

TEST(file_util, signatures) {
    scratch_dir dir("sig");
    struct {
        std::string bytes;
        int known;
        int type;
    } cases[] = {
        {std::string("\x89QRTZ", 5), 1, 6},
        {std::string("\x89QRTZ and more", 14), 1, 6},
        {std::string("\x5d\x00\x00\x80\x00", 5), 1, 7},
        {std::string("\x00\x0c\x5c\xb2\x83", 5), 1, 7},
        {std::string("\x5d\x00\x00\x80\x01", 5), 0, 0},
        {"hello", 0, 0},
        {std::string("\x89QR", 3), 0, 0},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        write_file(dir.file("f"), c.bytes);
        // The size is printed instead of the bytes, because the bytes may not be printable.
        EXPECT_EQ(has_known_signature(dir.file("f").c_str()), c.known) << c.bytes.size();
        EXPECT_EQ(signature_type(dir.file("f").c_str()), c.type) << c.bytes.size();
    }
    EXPECT_EQ(has_known_signature(dir.file("missing").c_str()), -1);
    EXPECT_EQ(signature_type(dir.file("missing").c_str()), -1);
}

TEST(command, command_line) {
    logger_guard guard;
    char line[COMMAND_LINE_SIZE];
    struct {
        const char *program;
        const char *arguments;
        const char *line;
    } cases[] = {
        {"C:\\Tools\\run.exe", "-q", "\"C:\\\\Tools\\\\run.exe\" -q"},
        {"C:\\Tools\\run.exe", nullptr, "\"C:\\\\Tools\\\\run.exe\""},
        {"/usr/bin/tool", "", "\"/usr/bin/tool\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(build_command_line(c.program, c.arguments, line), 0);
        EXPECT_STREQ(line, c.line);
    }
    EXPECT_TRUE(logged.empty());
    // An empty or null program gives -1, and execute_and_wait with a null program returns 0. Each
    // of these three calls logs one message, and the first call's message is "EXECUTE: No Path
    // specified".
    EXPECT_EQ(build_command_line("", "x", line), -1);
    EXPECT_EQ(build_command_line(nullptr, "x", line), -1);
    EXPECT_EQ(execute_and_wait(nullptr, "x"), 0);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], "EXECUTE: No Path specified");
    // A command line that does not fit is refused, not cut.
    std::string huge(COMMAND_LINE_SIZE, 'a');
    EXPECT_EQ(build_command_line("p", huge.c_str(), line), -1);
    EXPECT_STREQ(line, "");
}

TEST(command, execute_and_wait_exit_codes) {
    logger_guard guard;
    // execute_and_wait returns 1 when the program exits with 0. On any other code it returns 0 and
    // logs a message holding that code and the command line.
    EXPECT_EQ(execute_and_wait(shell().c_str(), shell_arguments("exit 0").c_str()), 1);
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(execute_and_wait(shell().c_str(), shell_arguments("exit 3").c_str()), 0);
    ASSERT_EQ(logged.size(), 1u);
    char line[COMMAND_LINE_SIZE];
    // The expected message is built with build_command_line, so its quoting matches the command
    // line execute_and_wait ran.
    build_command_line(shell().c_str(), shell_arguments("exit 3").c_str(), line);
    EXPECT_EQ(logged[0], "error (3) occured while running command:( " + std::string(line) + " )");
}

TEST(command, execute_detached_runs_without_waiting) {
    scratch_dir dir("det");
    logger_guard guard;
    std::string marker = dir.file("marker");
    // cmd.exe's echo keeps a space written before the redirection in its output, so the Windows
    // script puts none there. Only the first four characters are compared, which ignores line
    // endings.
    std::string script = windows_backend() ? "echo done> " + marker : "echo done > " + marker;
    // execute_detached returns 1 once the process has started, without waiting for it. The loop
    // below then polls up to 3000 × 10 ms for the marker's content.
    EXPECT_EQ(execute_detached(shell().c_str(), shell_arguments(script).c_str()), 1);
    // A detached start under wine on a busy machine can take seconds.
    for (int i = 0; i < 3000 && read_file(marker).empty(); i++)
        sleep_milliseconds(10);
    EXPECT_EQ(read_file(marker).substr(0, 4), "done");
    // Retries the removal for up to 500 ms, in case the detached process still has the marker
    // open.
    for (int i = 0; i < 50 && file_remove(marker.c_str()) != 0; i++)
        sleep_milliseconds(10);
    EXPECT_TRUE(logged.empty());
}

TEST(command, run_in_home) {
    scratch_dir dir("home");
    logger_guard guard;
    const char *saved = getenv("GVHOME");
    // The old value is copied, because the pointer from getenv may not stay valid after env_set.
    // It is restored at the end, passing null when the variable was unset.
    std::string saved_home = saved != nullptr ? saved : "";
    env_set("GVHOME", dir.path().c_str());
    // Runs in GVHOME: a relative file lands there.
    std::string command =
        windows_backend() ? "cmd.exe /c echo hi> out.txt & exit 5" : "echo hi > out.txt; exit 5";
    int code = -1;
    // run_in_home runs the command with GVHOME as its working directory. It returns 1 when the
    // command ran and stores the exit status through the pointer, even a nonzero one such as 5,
    // without logging.
    EXPECT_EQ(run_in_home(command.c_str(), &code), 1);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(read_file(dir.file("out.txt")).substr(0, 2), "hi");
    env_set("GVHOME", saved != nullptr ? saved_home.c_str() : nullptr);
    EXPECT_TRUE(logged.empty());
}

TEST(command, start_failures) {
    scratch_dir dir("fail");
    logger_guard guard;
    std::string missing = dir.file("no_such_program.exe");
    EXPECT_EQ(execute_and_wait(missing.c_str(), "-q"), 0);
    ASSERT_EQ(logged.size(), 1u);
    char line[COMMAND_LINE_SIZE];
    build_command_line(missing.c_str(), "-q", line);
    // Windows refuses to start it; the POSIX shell starts and reports 127.
    std::string expected = windows_backend() ? "Failed to run " + std::string(line) + ": 2"
                                             : "error (127) occured while running command:( " +
                                                   std::string(line) + " )";
    EXPECT_EQ(logged[0], expected);

    int code = 0;
    int error = 0;
    // With a working directory that does not exist, run_hidden reports RUN_START_FAILED and leaves
    // a nonzero error code.
    EXPECT_EQ(run_hidden("x", dir.file("no_such_dir").c_str(), 0, &code, &error), RUN_START_FAILED);
    EXPECT_NE(error, 0);
}

TEST(command, process_liveness) {
    // The current process must count as alive. The child then writes its own process id and exits,
    // so by the time run_child returns, that id belongs to a finished process.
    EXPECT_EQ(process_is_alive((uint32_t)hostid_process_id()), 1);
    scratch_dir dir("pid");
    std::string file = dir.file("pid.txt");
    ASSERT_EQ(run_child("write_pid", {{"CRVN_SUPP_OUT", file}}), 0);
    // The id is parsed as decimal. A result of 0 would mean the file was empty or did not start
    // with digits.
    uint32_t ended = (uint32_t)strtoul(read_file(file).c_str(), nullptr, 10);
    ASSERT_NE(ended, 0u);
    EXPECT_EQ(process_is_alive(ended), 0);
}
