// The library logger without a registry session: prefixes, log-file lines,
// the standard-error echo and the host front end's routing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "logging/logging.h"
#include "platform/files.h"
#include "platform/host_identity.h"
#include "platform/system.h"
#include "registry/registry.h"

namespace {

// Folders are numbered by process id and a per-process counter; an existing folder is reused, not
// emptied, which is why path() deletes each named file before use.
std::string temp_dir() {
    static int counter = 0;
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("crvn_log_test_" + std::to_string(hostid_process_id()) + "_" + std::to_string(++counter));
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir.string();
}

// Reading in binary and dropping every carriage return lets expectations use "\n" alone; a missing
// file gives an empty string.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // Text-mode lines end in CR LF on Windows.
    std::string text = s.str(), out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// A last line without a newline is still returned, and a trailing newline adds no empty element.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

// Puts every logger setting the tests touch back to its default and clears GVHOME, so no test
// depends on run order; the fixture calls it both before and after each test.
void reset_logger() {
    reg_disconnect();
    log_release();
    log_set_debug(0);
    log_set_status_node("", "Corvane");
    log_set_job(0);
    log_set_host(nullptr);
    log_set_mirror(nullptr, nullptr);
    env_set("GVHOME", nullptr);
}

class Logger : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        reset_logger();
        dir = temp_dir();
    }
    void TearDown() override {
        reset_logger();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Deleting any file already at the path keeps lines appended by an earlier run from matching.
    std::string path(const char *name) {
        std::string p = dir + PLATFORM_SEPARATOR + name;
        std::remove(p.c_str());
        return p;
    }
};

// Matches the stamp that opens each log-file line: a four-digit year, then two-digit month and
// day, a space, and two-digit hour, minute and second.
const std::string STAMP = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)";

TEST_F(Logger, WarningWithoutFileOrCommandGoesToStandardError) {
    struct Case {
        int level;
        const char *name;
        std::string err;
    };
    // With no file and no command, levels 2 to 4 are echoed as ">>job:name:code:level::text", the
    // name defaulting to Corvane; levels 0, 1 and 7 print nothing, and log_write returns its first
    // argument in every case.
    const Case cases[] = {
        {0, nullptr, ""},
        {1, nullptr, ""},
        {2, nullptr, ">>0:Corvane:9:2::text"},
        {3, "Web", ">>0:Web:9:3::text"},
        {4, nullptr, ">>0:Corvane:9:4::text"},
        {7, nullptr, ""},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(log_write(9, static_cast<uint32_t>(c.level), c.name, "text"), 9);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.level;
    }
    // Once a command is set, even an error stays off standard error.
    log_set_command("mail admin");
    testing::internal::CaptureStderr();
    log_error(nullptr, "quiet");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Logger, DebugModeEchoesEveryLine) {
    // In debug mode each line is echoed without ">>" even with a command set, and the job number
    // 42 takes the first field; log_info writes level 1 and log_debugf level 0.
    log_set_command("x");
    log_set_debug(1);
    log_set_job(42);
    testing::internal::CaptureStderr();
    EXPECT_EQ(log_write(5, 7, nullptr, "seven"), 5);
    log_info("App", "hello");
    log_debugf(nullptr, "n=%d", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "42:Corvane:5:7::seven\n42:App:0:1::hello\n42:Corvane:0:0::n=3\n");
    log_set_debug(0);
    testing::internal::CaptureStderr();
    log_debugf(nullptr, "n=%d", 4);
    log_debug(nullptr, "plain");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Each file line is the stamp, a colon and the echo form; level 5 is never written, level 0 only
// in debug mode, and the capture just keeps the debug echo out of the test output.
TEST_F(Logger, LogFileLines) {
    const std::string file = path("direct.log");
    log_set_file(file.c_str());
    ASSERT_STREQ(log_get_file(), file.c_str());
    log_info(nullptr, "first");
    log_debug(nullptr, "hidden"); // debug lines only in debug mode
    log_write(0, 5, nullptr, "ignored");
    log_warningf("Web", "disk %d%% full", 91);
    log_set_debug(1);
    testing::internal::CaptureStderr();
    log_debug(nullptr, "shown");
    log_errorf(nullptr, "%s", "broken");
    log_write(0, 4, nullptr, "fatal");
    testing::internal::GetCapturedStderr();
    auto lines = lines_of(read_file(file));
    const std::string want[] = {
        "0:Corvane:0:1::first",  "0:Web:0:2::disk 91% full", "0:Corvane:0:0::shown",
        "0:Corvane:0:3::broken", "0:Corvane:0:4::fatal",
    };
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(STAMP + ":" + want[i]))) << lines[i];
}

TEST_F(Logger, LogFilePathRules) {
    const std::string sep(1, PLATFORM_SEPARATOR);
    // A bare name without GVHOME gives no file, while a name containing a separator is kept as
    // given.
    log_set_file("plain.log"); // no GVHOME: no log file
    EXPECT_EQ(log_get_file(), nullptr);
    log_set_file(("logs" + sep + "x.log").c_str());
    EXPECT_EQ(std::string(log_get_file()), "logs" + sep + "x.log");
    env_set("GVHOME", dir.c_str());
    // Deletes any leftover plain.log under the folder, since GVHOME now places bare names there.
    path("plain.log");
    log_set_file("plain.log");
    EXPECT_EQ(std::string(log_get_file()), dir + sep + "plain.log");
    log_info(nullptr, "under home");
    EXPECT_NE(read_file(dir + sep + "plain.log").find(":0:Corvane:0:1::under home\n"),
              std::string::npos);
    log_set_file(nullptr);
    EXPECT_EQ(log_get_file(), nullptr);

    // In debug mode setting the file and the command each print an option line, the file already
    // resolved under GVHOME.
    log_set_debug(1);
    testing::internal::CaptureStderr();
    log_set_file("again.log");
    log_set_command("notify");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "log file option=" + dir + sep + "again.log\nlog cmd option=notify\n");
}

TEST_F(Logger, UnopenableLogFileIsReportedPerLine) {
    // The subfolder is never created, so every write fails and the message repeats once per line.
    const std::string file = path("missing") + PLATFORM_SEPARATOR + "x.log";
    log_set_file(file.c_str());
    testing::internal::CaptureStderr();
    log_info(nullptr, "one");
    log_info(nullptr, "two");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cant open logfile '" + file + "'\nCant open logfile '" + file + "'\n");
}

TEST_F(Logger, NoSessionMeansNoRegistryWork) {
    // Without a connection a named node makes log_progress return -10, an empty node makes it
    // return 1, and job_should_continue answers 1.
    log_set_status_node("jobs.j1", "Proc");
    EXPECT_STREQ(log_get_status_node(), "jobs.j1");
    EXPECT_STREQ(log_get_process_name(), "Proc");
    EXPECT_EQ(log_progress(1, 2, 0), -10); // SetValues finds no connection
    log_set_status_node("", nullptr);
    EXPECT_EQ(log_progress(1, 2, 0), 1);
    EXPECT_EQ(job_should_continue(), 1);
    // Long names are cut to their sizes.
    std::string long_name(150, 'n');
    log_set_status_node(std::string(80, 's').c_str(), long_name.c_str());
    EXPECT_EQ(std::string(log_get_status_node()).size(), 50u);
    EXPECT_EQ(std::string(log_get_process_name()).size(), 100u);
}

TEST(LoggerDeath, CommandOfNoneEndsTheProcess) {
    // EXPECT_EXIT runs the call in a child process and checks exit code 1 and the message on
    // standard error.
    EXPECT_EXIT(log_set_command(nullptr), testing::ExitedWithCode(1),
                "Strdup: Attempted to duplicate NULL pointer");
}

// Host front end.
struct HostLog {
    // Each hook's calls as strings, in call order.
    std::vector<std::string> events, lines, boxes;
};

// Recorded as "type/category/id:text", e.g. "2/0/1:m".
void record_event(void *data, int type, int category, int event_id, const char *text) {
    static_cast<HostLog *>(data)->events.push_back(std::to_string(type) + "/" +
                                                   std::to_string(category) + "/" +
                                                   std::to_string(event_id) + ":" + text);
}
// Recorded as "level name:text", e.g. "3 Warning:m".
void record_line(void *data, int level, const char *name, const char *text) {
    static_cast<HostLog *>(data)->lines.push_back(std::to_string(level) + " " + name + ":" + text);
}
void record_box(void *data, const char *caption, const char *text) {
    static_cast<HostLog *>(data)->boxes.push_back(std::string(caption) + ":" + text);
}

TEST_F(Logger, EventRoutingByModeAndLevel) {
    struct Case {
        int service_mode;
        bool window;
        int level;
        std::string event, line, box, library; // "" when none
    };
    // Service mode 1 sends levels 3, 4 and 9 to the event hook as types 2, 1 and 4 and drops 0 and
    // 1; mode 0 sends every level to the line hook with its level name, or to the box hook when it
    // is absent; levels 2, 3 and 4 also reach the library as 1, 2 and 3, and 9 or 6 as 0.
    const Case cases[] = {
        {1, true, 0, "", "", "", ""},
        {1, true, 1, "", "", "", ""},
        {1, true, 2, "", "", "", "0:Svc:0:1::m"},
        {1, true, 3, "2/0/1:m", "", "", "0:Svc:0:2::m"},
        {1, true, 4, "1/0/1:m", "", "", "0:Svc:0:3::m"},
        {1, true, 9, "4/0/1:m", "", "", "0:Svc:0:0::m"},
        {0, true, 0, "", "0 Debug2:m", "", ""},
        {0, true, 1, "", "1 Debug:m", "", ""},
        {0, true, 2, "", "2 Information:m", "", "0:Svc:0:1::m"},
        {0, true, 3, "", "3 Warning:m", "", "0:Svc:0:2::m"},
        {0, true, 4, "", "4 Error:m", "", "0:Svc:0:3::m"},
        {0, true, 6, "", "6 Debug2:m", "", "0:Svc:0:0::m"},
        {0, false, 1, "", "", "Svc:m", ""},
        {0, false, 4, "", "", "Svc:m", "0:Svc:0:3::m"},
    };
    log_set_command("x"); // no ">>" echo
    log_set_debug(1);     // every log_write shows on standard error
    for (const Case &c : cases) {
        HostLog seen;
        log_host host = {c.service_mode, "Svc",        0,
                         &seen,          record_event, c.window ? record_line : nullptr,
                         record_box};
        log_set_host(&host);
        testing::internal::CaptureStderr();
        // log_event returns 1 whichever hooks receive the message.
        EXPECT_EQ(log_event(nullptr, static_cast<uint8_t>(c.level), "%s", "m"), 1);
        std::string err = testing::internal::GetCapturedStderr();
        std::string where = std::to_string(c.service_mode) + "/" + std::to_string(c.level);
        EXPECT_EQ(seen.events.empty() ? "" : seen.events[0], c.event) << where;
        EXPECT_EQ(seen.lines.empty() ? "" : seen.lines[0], c.line) << where;
        EXPECT_EQ(seen.boxes.empty() ? "" : seen.boxes[0], c.box) << where;
        EXPECT_EQ(err, c.library.empty() ? "" : c.library + "\n") << where;
    }
}

TEST_F(Logger, EventPrefixThresholdAndLength) {
    HostLog seen;
    // With the third host value set to 3, the level-2 event reaches no hook.
    log_host host = {0, nullptr, 3, &seen, nullptr, record_line, nullptr};
    log_set_host(&host);
    log_event("Setup", 2, "dropped");
    EXPECT_TRUE(seen.lines.empty());
    log_set_command("x");
    log_event("Setup", 3, "code %d", 7);
    log_event("", 4, "bare");
    // A non-empty name becomes a "Setup: " prefix and an empty one adds nothing; a 3000-character
    // message is kept as 1023.
    ASSERT_EQ(seen.lines.size(), 2u);
    EXPECT_EQ(seen.lines[0], "3 Warning:Setup: code 7");
    EXPECT_EQ(seen.lines[1], "4 Error:bare");
    std::string big(3000, 'b');
    log_event(nullptr, 4, "%s", big.c_str());
    EXPECT_EQ(std::string(log_event_message()).size(), 1023u);
    EXPECT_STREQ(log_level_name(0), "Debug2");
    EXPECT_STREQ(log_level_name(2), "Information");
    // A level outside the named range, 200 here, is named like 0.
    EXPECT_STREQ(log_level_name(200), "Debug2");
}

// Without hooks (the default) nothing is shown, but the library still logs.
TEST_F(Logger, DefaultHostShowsNothing) {
    // A level-3 event lands in the file as library level 2, though no hook is set.
    const std::string file = path("default.log");
    log_set_file(file.c_str());
    EXPECT_EQ(log_event(nullptr, 3, "careful"), 1);
    EXPECT_NE(read_file(file).find(":0:Corvane:0:2::careful\n"), std::string::npos);
}

} // namespace
