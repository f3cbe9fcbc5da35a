// Starting CGI programs: interpreter choice, command line, environment,
// working directory, piped standard I/O and the failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "unit/webserver/cgi_fixture.h"
#include "platform/process.h"
#include "webserver/handlers/spawn.h"

using cgi_test::captured_log;
using cgi_test::is_windows;

namespace {

// Reads until fread returns 0, that is to the end of the stream or an error.
std::string read_all(FILE *fp) {
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
        out.append(buf, n);
    }
    return out;
}

// Removes every CR so that output compares the same whether lines end in CRLF or LF.
std::string without_cr(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

// An environment block: each text terminated, then one more terminator.
std::string env_block(std::initializer_list<std::string> vars) {
    // The given texts come first; PATH, SYSTEMROOT and COMSPEC are copied from the test process
    // when set, so the child can still find its shell and system programs.
    std::string block;
    for (const std::string &v : vars) {
        block += v + '\0';
    }
    for (const char *name : {"PATH", "SYSTEMROOT", "COMSPEC"}) {
        if (const char *value = getenv(name)) {
            block += std::string(name) + "=" + value + '\0';
        }
    }
    // The extra NUL after the last text ends the block; with no texts and none of the three set,
    // the block is a single NUL.
    return block + '\0';
}

// started is false when spawn_process returned INVALID_PROCESS, and output is then empty.
struct run_result {
    bool started;
    std::string output;
};

// Starts prog in dir, feeds input, closes its input and reads its output
// to the end.
run_result run(cgi_test::server &srv, const char *prog, const std::string &dir,
               const std::string &env, const std::string &input, spawn_failure *failure) {
    // The child reads in[0] and writes out[1]; the test writes in[1] and reads out[0].
    int in[2], out[2];
    EXPECT_EQ(make_pipe(in), 0);
    EXPECT_EQ(make_pipe(out), 0);
    // dir becomes the child's working directory, and failure is filled only when the start fails.
    process_handle p =
        spawn_process(srv.conn.get(), prog, env.c_str(), in[0], out[1], dir.c_str(), failure);
    // close_fd returning 0 on in[0] and out[1] shows that a failed spawn leaves the child's ends
    // open.
    if (p == INVALID_PROCESS) {
        // The child's ends stay open for the caller to close.
        EXPECT_EQ(close_fd(in[0]), 0);
        EXPECT_EQ(close_fd(out[1]), 0);
        close_fd(in[1]);
        close_fd(out[0]);
        return {false, ""};
    }
    // On success the test does not close in[0] or out[1] itself, yet read_all must still reach the
    // end, which needs every write end of the output pipe to be closed.
    FILE *to_child = stream_from_fd(in[1], "wb");
    FILE *from_child = stream_from_fd(out[0], "rb");
    fwrite(input.data(), 1, input.size(), to_child);
    // Closing the input sends end of file, so cat or more in the child can finish and close its
    // output.
    fclose(to_child);
    std::string output = read_all(from_child);
    fclose(from_child);
    EXPECT_EQ(kill_process(p), 0);
    return {true, output};
}

} // namespace

// Only a first line starting exactly with "#!" names an interpreter; the rest of the line is kept
// with any leading blank, and trailing blanks, tabs, CR and LF are cut.
TEST(CgiSpawn, InterpreterLineOfAScript) {
    struct {
        const char *first_line;
        const char *interp;
    } cases[] = {
        {"#!/bin/sh\n", "/bin/sh"},
        {"#!/usr/bin/perl -w \t\r\nprint 1;\n", "/usr/bin/perl -w"},
        {"#! /usr/bin/env php-cgi\n", " /usr/bin/env php-cgi"},
        {"#!\n", ""},
        {"echo hello\n", ""},
        {"# !/bin/sh\n", ""},
        {"", ""},
    };
    cgi_test::temp_dir dir("interp");
    for (const auto &c : cases) {
        std::string path = dir.write("s.cgi", c.first_line);
        FILE *fp = fopen(path.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        // The "junk" start shows that the buffer is overwritten with an empty string when there is
        // no interpreter line.
        char interp[SPAWN_BUFFER_SIZE] = "junk";
        read_interpreter_line(fp, interp, sizeof interp);
        fclose(fp);
        EXPECT_STREQ(interp, c.interp) << c.first_line;
    }
}

TEST(CgiSpawn, HashBangProgramGetsEnvironmentDirectoryAndPipes) {
    cgi_test::server srv;
    cgi_test::temp_dir dir("hashbang");
    const char *prog;
    if (is_windows()) {
        prog = "t.bat";
        dir.write(prog, "#!cmd /q /c\r\n@echo %FOO%^|%CD%^|\r\n@more\r\n");
    } else {
        prog = "t.cgi";
        // pwd -P and canonical both resolve links, so a temp dir reached through a link still
        // compares equal.
        dir.write(prog, "#!/bin/sh -u\nprintf '%s|%s|' \"$FOO\" \"$(pwd -P)\"\n/bin/cat\n");
    }
    run_result r =
        run(srv, prog, dir.str(), env_block({"FOO=bar"}), "line from the body\n", nullptr);
    ASSERT_TRUE(r.started);
    std::string cwd = std::filesystem::canonical(dir.path).string();
    std::string out = without_cr(r.output);
    // Only pieces are checked on Windows, since the directory text there is not compared whole.
    if (is_windows()) {
        // cmd shows the directory in its own (drive letter) form.
        EXPECT_EQ(out.rfind("bar|", 0), 0u) << out;
        EXPECT_NE(out.find(dir.path.filename().string() + "|"), std::string::npos) << out;
        EXPECT_NE(out.find("line from the body"), std::string::npos) << out;
    } else {
        EXPECT_EQ(out, "bar|" + cwd + "|line from the body\n");
    }
    EXPECT_TRUE(captured_log().empty());
}

TEST(CgiSpawn, ConfiguredInterpreterWinsAndOnlyTheLastNamePartIsUsed) {
    cgi_test::server srv;
    cgi_test::temp_dir dir("interp-option");
    srv.set(OPT_CGI_INTERPRETER,
            is_windows() ? "cmd /c echo from-interp" : "/bin/echo from-interp");
    // The script does not exist: it is not opened when "cgi_interp" is set.
    run_result r = run(srv, "sub/x.cgi", dir.str(), env_block({}), "", nullptr);
    ASSERT_TRUE(r.started);
    // The command is the interpreter option plus the last name part of "sub/x.cgi", so echo prints
    // "from-interp x.cgi".
    EXPECT_EQ(without_cr(r.output), "from-interp x.cgi\n");
}

TEST(CgiSpawn, FailureIsLoggedWithTheCommandLineAndLeavesDescriptorsOpen) {
    cgi_test::server srv;
    cgi_test::temp_dir dir("fail");
    const char *interp = is_windows() ? "C:\\no-such-dir\\interp.exe -q" : "/no-such-dir/interp -q";
    srv.set(OPT_CGI_INTERPRETER, interp);
    spawn_failure failure = {};
    // Starting fails because the interpreter path does not exist; run still checks that the
    // child's pipe ends close without error.
    run_result r = run(srv, "t.cgi", dir.str(), env_block({}), "", &failure);
    EXPECT_FALSE(r.started);
    // The command line is the interpreter text, one blank, then the program name.
    std::string cmdline = std::string(interp) + " t.cgi";
    EXPECT_EQ(std::string(failure.command_line), cmdline);
    EXPECT_NE(failure.error_code, 0);
    ASSERT_EQ(captured_log().size(), 1u);
    // The log line names CreateProcess on every platform and ends with the error code as a decimal
    // number.
    EXPECT_EQ(captured_log()[0], "spawn_process: CreateProcess(" + cmdline +
                                     "): " + std::to_string(failure.error_code));
}

TEST(CgiSpawn, WithoutInterpreterTheCommandLineIsTheNameAlone) {
    cgi_test::server srv;
    cgi_test::temp_dir dir("plain");
    // A first line with no "#!" gives no interpreter, so the text file itself is started and
    // fails.
    dir.write("plain.cgi", "echo not a program\n");
    spawn_failure failure = {};
    run_result r = run(srv, "plain.cgi", dir.str(), env_block({}), "", &failure);
    EXPECT_FALSE(r.started);
    EXPECT_STREQ(failure.command_line, "plain.cgi");
    ASSERT_EQ(captured_log().size(), 1u);
    EXPECT_EQ(captured_log()[0].rfind("spawn_process: CreateProcess(plain.cgi): ", 0), 0u);
}
