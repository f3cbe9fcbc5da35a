// Child processes over pipes, command streams and run-time library loading.
// The child is this very program started with "--echo-child": it reports its
// environment and working directory, then copies its input to its output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace {

std::string program_path;
const bool windows_backend = PLATFORM_SEPARATOR == '\\';

int run_echo_child() {
    const char *probe = getenv("CRVN_PROBE");
    FILE *marker = fopen("marker.txt", "rb");
    printf("probe=%s marker=%s path=%s|", probe ? probe : "-", marker ? "yes" : "no",
           getenv("PATH") ? "set" : "unset");
    if (marker != nullptr) fclose(marker);
    fflush(stdout);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) {
        fwrite(buf, 1, n, stdout);
        fflush(stdout);
    }
    return 0;
}

std::string read_all(FILE *f) {
    std::string data;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    return data;
}

std::string program_directory() {
    char dir[PATH_BUFFER_SIZE];
    return get_program_directory(dir) != nullptr ? dir : "";
}

// name=value texts, each terminated, ended by an empty one.
std::string env_block(std::initializer_list<const char *> vars) {
    std::string block;
    for (const char *v : vars) {
        block += v;
        block += '\0';
    }
    block += '\0';
    return block;
}

// On Linux a child that was not collected stays visible under /proc as a
// zombie; elsewhere there is nothing to look at.
void expect_collected(process_handle child) {
    file_info info{};
    if (windows_backend || file_stat("/proc/self", &info) != 0) return;
    std::string entry = "/proc/" + std::to_string(static_cast<long long>(child));
    EXPECT_EQ(-1, file_stat(entry.c_str(), &info)) << entry << " still exists";
}

struct child_pipes {
    int in[2] = {-1, -1};  // child's standard input: it reads in[0]
    int out[2] = {-1, -1}; // child's standard output: it writes out[1]
    bool open() { return make_pipe(in) == 0 && make_pipe(out) == 0; }
};

TEST(Process, ChildEchoesInputWithGivenEnvironmentAndDirectory) {
    std::string dir = program_directory();
    ASSERT_FALSE(dir.empty());
    std::string marker = dir + "/marker.txt";
    FILE *m = file_open(marker.c_str(), "wb");
    ASSERT_NE(nullptr, m);
    fclose(m);

    child_pipes p;
    ASSERT_TRUE(p.open());
    std::string env = env_block({"CRVN_PROBE=hello world", "SystemRoot=C:\\windows"});
    std::string command = program_path + " --echo-child";
    int error = 0;
    process_handle child =
        process_create(command.c_str(), env.data(), p.in[0], p.out[1], dir.c_str(), &error);
    ASSERT_NE(INVALID_PROCESS, child) << "error " << error;

    FILE *to_child = stream_from_fd(p.in[1], "wb");
    FILE *from_child = stream_from_fd(p.out[0], "rb");
    ASSERT_NE(nullptr, to_child);
    ASSERT_NE(nullptr, from_child);
    const char payload[] = "ping\x01\x02 pong 12345";
    ASSERT_EQ(sizeof payload - 1, fwrite(payload, 1, sizeof payload - 1, to_child));
    ASSERT_EQ(0, fclose(to_child));
    // End of output proves the server closed its copy of the child's ends.
    std::string got = read_all(from_child);
    fclose(from_child);
    EXPECT_EQ(0, kill_process(child));
    expect_collected(child);
    file_remove(marker.c_str());

    std::string want = "probe=hello world marker=yes path=";
    if (!windows_backend) want += "unset";
    ASSERT_EQ(want, got.substr(0, want.size()));
    size_t bar = got.find('|');
    ASSERT_NE(std::string::npos, bar);
    EXPECT_EQ(std::string(payload), got.substr(bar + 1));
}

TEST(Process, KillEndsARunningChild) {
    child_pipes p;
    ASSERT_TRUE(p.open());
    std::string env = env_block({"CRVN_PROBE=k", "SystemRoot=C:\\windows"});
    std::string command = program_path + " --echo-child";
    int error = 0;
    process_handle child = process_create(command.c_str(), env.data(), p.in[0], p.out[1],
                                          program_directory().c_str(), &error);
    ASSERT_NE(INVALID_PROCESS, child) << "error " << error;
    FILE *from_child = stream_from_fd(p.out[0], "rb");
    ASSERT_NE(nullptr, from_child);
    // Once the report is out, the child blocks reading its input, which
    // stays open here: only the kill can end it.
    std::string report;
    for (int ch; (ch = fgetc(from_child)) != EOF && ch != '|';)
        report += static_cast<char>(ch);
    EXPECT_EQ(0u, report.find("probe=k ")) << report;
    EXPECT_EQ(0, kill_process(child));
    expect_collected(child);
    EXPECT_EQ("", read_all(from_child)) << "output must end with the child";
    fclose(from_child);
    EXPECT_EQ(0, close_fd(p.in[1]));
}

TEST(Process, FailedStartLeavesBothDescriptorsOpen) {
    // A name nowhere to be found, and a path whose start fails in the child.
    const char *commands[] = {"no_such_program_crvn_xyz --flag", "./no_such_dir_crvn/prog arg"};
    for (const char *command : commands) {
        child_pipes p;
        ASSERT_TRUE(p.open());
        std::string env = env_block({"A=b"});
        int error = 0;
        process_handle child = process_create(command, env.data(), p.in[0], p.out[1],
                                              program_directory().c_str(), &error);
        EXPECT_EQ(INVALID_PROCESS, child) << command;
        EXPECT_NE(0, error) << command;

        // Both given ends still work: data goes through each pipe.
        FILE *w = stream_from_fd(p.out[1], "wb");
        ASSERT_NE(nullptr, w);
        fputs("still open", w);
        fclose(w);
        FILE *r = stream_from_fd(p.out[0], "rb");
        EXPECT_EQ("still open", read_all(r)) << command;
        fclose(r);
        FILE *w2 = stream_from_fd(p.in[1], "wb");
        ASSERT_NE(nullptr, w2);
        fputs("in too", w2);
        fclose(w2);
        FILE *r2 = stream_from_fd(p.in[0], "rb");
        EXPECT_EQ("in too", read_all(r2)) << command;
        fclose(r2);
    }
}

TEST(Process, KillingNoProcessHarmsNobody) {
    EXPECT_EQ(0, kill_process(INVALID_PROCESS));
    EXPECT_EQ(0, kill_process(0));
    // Still here: the server itself was not the target.
    SUCCEED();
}

TEST(Process, CommandStreamReadsInterpreterOutput) {
    FILE *f = command_open("echo crvn-hello");
    ASSERT_NE(nullptr, f);
    std::string got = read_all(f);
    EXPECT_EQ(0, command_close(f));
    while (!got.empty() && (got.back() == '\n' || got.back() == '\r'))
        got.pop_back();
    EXPECT_EQ("crvn-hello", got);
}

TEST(Dynlib, LoadsSystemLibraryAndFindsSymbols) {
    const char *library = windows_backend ? "kernel32.dll" : "libc.so.6";
    const char *symbol = windows_backend ? "GetProcAddress" : "malloc";
    void *module = load_library(library);
    ASSERT_NE(nullptr, module);
    EXPECT_NE(nullptr, find_symbol(module, symbol));
    EXPECT_EQ(nullptr, find_symbol(module, "no_such_symbol_crvn_xyz"));
    EXPECT_EQ(nullptr, find_symbol(nullptr, symbol));

    EXPECT_EQ(nullptr, load_library("no_such_library_crvn_xyz"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, load_library((std::string(library) + ".").c_str()));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("Rejecting suspicious path"));
}

} // namespace

// A child that never ends would hang the whole run; fail it instead.
int watchdog(void *) {
    sleep_milliseconds(180 * 1000);
    fprintf(stderr, "unit_platform: watchdog expired, a test hangs\n");
    fflush(stderr);
    std::_Exit(3);
}

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "--echo-child") == 0) return run_echo_child();
    start_detached_thread(watchdog, nullptr);
    // The child is this program again, found beside itself.
    std::string self = argv[0];
    size_t cut = self.find_last_of("/\\");
    program_path = program_directory() + PLATFORM_SEPARATOR +
                   (cut == std::string::npos ? self : self.substr(cut + 1));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
