// The logger with a registry session on the development server: settings,
// status values, progress and the job switch.
#include <chrono>
#include <string>
#include <thread>

#include "logging/logging.h"
#include "platform/files.h"
#include "platform/host_identity.h"
#include "platform/system.h"
#include "tests/unit/registry/devreg_fixture.h"

namespace {

// Every test starts logged in to the development server with the logger reset and a command set.
class LoggerSession : public DevRegTest {
  protected:
    void SetUp() override {
        DevRegTest::SetUp();
        log_release();
        log_set_debug(0);
        log_set_host(nullptr);
        log_set_mirror(nullptr, nullptr);
        log_set_command("x"); // keeps warnings off standard error
        login();
    }
    // Restoring the default status node keeps later tests from publishing into this server.
    void TearDown() override {
        log_set_status_node("", "Corvane");
        log_set_mirror(nullptr, nullptr);
        log_release();
        log_set_debug(0);
        DevRegTest::TearDown();
    }
    // Returns "(missing)" for an absent value, so a test can tell it from an empty one.
    std::string value(const std::string &node, const std::string &name) {
        std::string v;
        return devreg_get_value(server, node, name, &v) ? v : "(missing)";
    }
    // Recorded requests start with a 0x01 byte followed by the command word, so only that many
    // leading characters are compared.
    size_t count_requests(const std::string &prefix) {
        size_t n = 0;
        for (const std::string &r : devreg_requests(server))
            if (r.compare(0, prefix.size() + 1, "\x01" + prefix) == 0) ++n;
        return n;
    }
};

TEST_F(LoggerSession, SettingsLoadOnceAfterStatusNode) {
    std::string file = std::string("logs") + PLATFORM_SEPARATOR + "relay.log";
    devreg_set_value(server, "settings.relaybase", "DebugMode", "Yes");
    devreg_set_value(server, "settings.relaybase", "status", "0");
    devreg_set_value(server, "settings.relaybase", "logfile", file);
    log_set_status_node("jobs.j1", nullptr);
    // Clearing after naming the node shows the settings are read on the first log line, in the
    // order DebugMode, status, logfile, and not again on the second.
    devreg_clear_requests(server);
    testing::internal::CaptureStderr();
    log_info(nullptr, "go");
    log_info(nullptr, "again");
    std::string err = testing::internal::GetCapturedStderr();
    auto requests = devreg_requests(server);
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0], framed("GetValue\nsettings.relaybase\nDebugMode\n"));
    EXPECT_EQ(requests[1], framed("GetValue\nsettings.relaybase\nstatus\n"));
    EXPECT_EQ(requests[2], framed("GetValue\nsettings.relaybase\nlogfile\n"));
    EXPECT_EQ(count_requests("GetValue"), 3u); // loaded once
    EXPECT_STREQ(log_get_file(), file.c_str());
    EXPECT_EQ(log_get_debug(), 1);
    EXPECT_EQ(log_get_status_switch(), 0);
    EXPECT_NE(err.find("0:Corvane:0:1::go\n"), std::string::npos) << err;

    // Naming the node again reloads; a missing logfile means quillmark.log
    // under GVHOME.
    devreg_clear_tree(server);
    // GVHOME is set only around the reload, so the default file is "home" joined to quillmark.log;
    // with the tree empty, debug falls back to 0 and the status switch to 1.
    env_set("GVHOME", "home");
    log_set_status_node("jobs.j1", nullptr);
    log_write(0, 9, nullptr, "x");
    env_set("GVHOME", nullptr);
    EXPECT_EQ(std::string(log_get_file()),
              std::string("home") + PLATFORM_SEPARATOR + "quillmark.log");
    EXPECT_EQ(log_get_debug(), 0);
    EXPECT_EQ(log_get_status_switch(), 1);
}

TEST_F(LoggerSession, StatusValuesPublished) {
    // Naming a node with a process name publishes its _PID value at once, as one SetValues
    // request.
    log_set_status_node("jobs.j1", "Proc");
    EXPECT_EQ(value("jobs.j1", "Proc_PID"), std::to_string(hostid_process_id()));
    EXPECT_EQ(devreg_last_request(server), framed("SetValues\njobs.j1\nProc_PID\n" +
                                                  std::to_string(hostid_process_id()) + "\n"));
    log_write(0, 0, nullptr, "warming up"); // loads the settings first
    devreg_clear_requests(server);

    // A level-1 line publishes two requests: the message, then LASTMODIFIED, checked to be a
    // number above 1600000000.
    log_info(nullptr, "printing");
    auto requests = devreg_requests(server);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], framed("SetValues\njobs.j1\nProc_STATUSMSG\nprinting\n"));
    EXPECT_EQ(requests[1].rfind("\x01SetValues\njobs.j1\nLASTMODIFIED\n", 0), 0u);
    long stamp = std::stol(value("jobs.j1", "LASTMODIFIED"));
    EXPECT_GT(stamp, 1600000000L);

    struct Case {
        uint32_t level;
        const char *name;
        std::string value_name;
    };
    // Level 2, 3 and 4 lines publish one WARNINGMSG, ERRORMSG or FATALMSG value each, with no
    // LASTMODIFIED; a given name replaces the process name.
    const Case cases[] = {
        {2, nullptr, "Proc_WARNINGMSG"},
        {3, "Other", "Other_ERRORMSG"},
        {4, nullptr, "Proc_FATALMSG"},
    };
    for (const Case &c : cases) {
        devreg_clear_requests(server);
        log_write(0, c.level, c.name, "msg");
        EXPECT_EQ(devreg_requests(server).size(), 1u);
        EXPECT_EQ(devreg_last_request(server),
                  framed("SetValues\njobs.j1\n" + c.value_name + "\nmsg\n"));
    }
    devreg_clear_requests(server);
    // Level 0 and level 5 lines publish nothing.
    log_write(0, 0, nullptr, "debug");
    log_write(0, 5, nullptr, "ignored");
    EXPECT_EQ(devreg_requests(server).size(), 0u);

    // A failing server does not change what log_write returns.
    script_reply("SetValues", devreg_reply("SetValuesRet", -9, "read only", ""));
    EXPECT_EQ(log_write(17, 2, nullptr, "still"), 17);
}

TEST_F(LoggerSession, ProgressValues) {
    log_set_status_node("jobs.p", "Rip");
    struct Case {
        int current, total, percent;
        const char *name;
        std::string expect_name;
        int published;
    };
    // The published percent is current*100/total cut down to whole numbers, e.g. 1 of 3 gives 33;
    // 30 of 20 and 3 of -2 give 100, a total of 0 gives 0, and a given percent (40) is published
    // as is.
    const Case cases[] = {
        {5, 20, 0, nullptr, "Rip", 25},  {30, 20, 0, nullptr, "Rip", 100},
        {0, 20, 0, nullptr, "Rip", 0},   {7, 0, 0, nullptr, "Rip", 0},
        {5, 20, 40, "Job", "Job", 40},   {1, 3, 0, nullptr, "Rip", 33},
        {3, -2, 0, nullptr, "Rip", 100},
    };
    for (const Case &c : cases) {
        int rc = c.name != nullptr ? log_progress(c.current, c.total, c.percent, c.name)
                                   : log_progress(c.current, c.total, c.percent);
        EXPECT_EQ(rc, 0);
        const std::string n = c.expect_name;
        EXPECT_EQ(devreg_last_request(server),
                  framed("SetValues\njobs.p\n" + n + "_CURRENTPAGE\n" + std::to_string(c.current) +
                         "\n" + n + "_TOTALPAGES\n" + std::to_string(c.total) + "\n" + n +
                         "_PERCENT\n" + std::to_string(c.published) + "\n"))
            << c.current << "/" << c.total;
    }
}

TEST_F(LoggerSession, MirrorValueGetsEveryPassedMessage) {
    // Every message a host passes is also written to hosts.me LastMessage, with "name: " in front
    // when named.
    log_set_mirror("hosts.me", "LastMessage");
    log_host host = {1, "Svc", 0, nullptr, nullptr, nullptr, nullptr};
    log_set_host(&host);
    log_event(nullptr, 1, "dropped in service mode");
    EXPECT_EQ(value("hosts.me", "LastMessage"), "(missing)");
    log_event("Web", 2, "started on %d", 8080);
    EXPECT_EQ(value("hosts.me", "LastMessage"), "Web: started on 8080");
    host.service_mode = 0;
    log_set_host(&host);
    log_event(nullptr, 0, "deep");
    EXPECT_EQ(value("hosts.me", "LastMessage"), "deep");
    // The host is a local, so it is detached before the test returns.
    log_set_host(nullptr);
}

TEST_F(LoggerSession, JobSwitchPausesAndIsCachedForFiveSeconds) {
    log_set_status_node("jobs.run", "Proc");
    devreg_set_value(server, "jobs.run", "JobStatus", "Paused");
    devreg_clear_requests(server);
    std::thread resume([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        devreg_set_value(server, "jobs.run", "JobStatus", "Running");
    });
    // The first ask sees Paused, the second comes after the thread has set Running, and then the
    // Aborted check follows: three requests in that order.
    EXPECT_EQ(job_should_continue(), 1); // waits one 5-second pause step
    resume.join();
    auto requests = devreg_requests(server);
    const std::string paused = framed("EvalExpr\njobs.run\nJobStatus = \"Paused\"\n");
    const std::string aborted = framed("EvalExpr\njobs.run\nJobStatus <> 'Aborted'\n");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], paused);
    EXPECT_EQ(requests[1], paused);
    EXPECT_EQ(requests[2], aborted);

    devreg_set_value(server, "jobs.run", "JobStatus", "Aborted");
    devreg_clear_requests(server);
    EXPECT_EQ(job_should_continue(), 1); // cached answer, nobody asked
    EXPECT_EQ(devreg_requests(server).size(), 0u);
    // Waiting past the 5-second cache makes the next call ask the server again, two requests, and
    // see Aborted.
    std::this_thread::sleep_for(std::chrono::milliseconds(6100));
    EXPECT_EQ(job_should_continue(), 0);
    EXPECT_EQ(devreg_requests(server).size(), 2u);

    // An error answer counts as "go on".
    std::this_thread::sleep_for(std::chrono::milliseconds(6100));
    script_reply("EvalExpr", devreg_reply("EvalExprRet", -4, "bad", ""));
    script_reply("EvalExpr", devreg_reply("EvalExprRet", -4, "bad", ""));
    EXPECT_EQ(job_should_continue(), 1);
}

} // namespace
