// The service host's portable logic: switch loop, error texts, status
// reports, stop sequence and control handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/logging.h"
#include "service/host.h"
#include "webserver/server/engine.h"

namespace {

// Puts a program name first and a null last, and passes a count that leaves out the null, as a
// real argv would.
host_action action_of(std::vector<const char *> args) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("crvnwebserver"));
    for (const char *a : args)
        argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    return choose_action(static_cast<int>(argv.size()) - 1, argv.data());
}

TEST(Switches, EachArgumentPicksTheRunMode) {
    struct row {
        std::vector<const char *> args;
        host_action action;
    };
    // No arguments means the service; switches ignore case but need their dash; the first argument
    // decides, so "-install -foo" installs and "-foo -install" shows usage; after -desktop, -start
    // and -stop still win, while any other word keeps desktop mode.
    const row rows[] = {
        {{}, ACTION_SERVICE},
        {{"-install"}, ACTION_INSTALL},
        {{"-INSTALL"}, ACTION_INSTALL},
        {{"-Start"}, ACTION_START},
        {{"-stop"}, ACTION_STOP},
        {{"-uninstall"}, ACTION_UNINSTALL},
        {{"-version"}, ACTION_VERSION},
        {{"--version"}, ACTION_VERSION},
        {{"-V"}, ACTION_VERSION},
        {{"-check"}, ACTION_CHECK},
        {{"-CHECK", "my.conf", "-ports", "1"}, ACTION_CHECK},
        {{"-t"}, ACTION_CHECK},
        {{"-desktop", "-check"}, ACTION_DESKTOP},
        {{"-desktop", "-start"}, ACTION_START},
        {{"-desktop", "-DESKTOP", "-stop"}, ACTION_STOP},
        {{"-foo"}, ACTION_USAGE},
        {{"-homedir", "x"}, ACTION_USAGE}, // not offered by the usage text either
        {{"-install", "-foo"}, ACTION_INSTALL},
        {{"-foo", "-install"}, ACTION_USAGE},
        {{"install"}, ACTION_USAGE},
        {{"-desktop"}, ACTION_DESKTOP},
        {{"-Desktop", "-desktop"}, ACTION_DESKTOP},
        {{"-desktop", "-ports", "8081"}, ACTION_DESKTOP},
        {{"-desktop", "my.conf", "-start"}, ACTION_DESKTOP},
        {{"-h"}, ACTION_SERVER},
        {{"--help"}, ACTION_SERVER},
        {{"-h", "-install"}, ACTION_USAGE},
        {{"-A", "f", "r", "u", "p"}, ACTION_SERVER},
    };
    for (const row &r : rows) {
        std::string line;
        for (const char *a : r.args)
            line += std::string(a) + " ";
        EXPECT_EQ(action_of(r.args), r.action) << line;
    }
}

TEST(Switches, TheArgumentNotUnderstoodIsNamed) {
    char *argv[] = {const_cast<char *>("prog"), const_cast<char *>("-bogus"),
                    const_cast<char *>("-install"), nullptr};
    const char *unknown = nullptr;
    // The first argument not understood is handed back through the pointer, and a successful
    // choice sets it back to null.
    EXPECT_EQ(choose_action(3, argv, &unknown), ACTION_USAGE);
    EXPECT_STREQ(unknown, "-bogus");
    // Starting at argv + 1 makes "-bogus" the program name, so "-install" decides.
    EXPECT_EQ(choose_action(2, argv + 1, &unknown), ACTION_INSTALL); // argv[0] is skipped
    EXPECT_EQ(unknown, nullptr);
}

TEST(Switches, CheckArgumentsPutTheFileLast) {
    struct row {
        std::vector<const char *> args, server;
    };
    // The "-check" switch is dropped and the file name, wherever it stood, moves after the other
    // server arguments.
    const row rows[] = {
        {{"-check"}, {}},
        {{"-check", "my.conf"}, {"my.conf"}},
        {{"-check", "my.conf", "-ports", "81"}, {"-ports", "81", "my.conf"}},
        {{"-check", "-ports", "81", "my.conf"}, {"-ports", "81", "my.conf"}},
    };
    for (const row &r : rows) {
        std::vector<char *> argv{const_cast<char *>("prog")};
        for (const char *a : r.args)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        std::vector<char *> out(argv.size());
        int n = check_server_args(static_cast<int>(argv.size()) - 1, argv.data(), out.data());
        // The count includes the program name, and out holds a null right after the last argument.
        ASSERT_EQ(n, static_cast<int>(r.server.size()) + 1);
        EXPECT_STREQ(out[0], "prog");
        for (size_t i = 0; i < r.server.size(); i++)
            EXPECT_STREQ(out[i + 1], r.server[i]);
        EXPECT_EQ(out[n], nullptr);
    }
}

TEST(Switches, DesktopSwitchesAreTakenOutOfTheServerArguments) {
    char *argv[] = {const_cast<char *>("prog"),
                    const_cast<char *>("-desktop"),
                    const_cast<char *>("-ports"),
                    const_cast<char *>("81"),
                    const_cast<char *>("-DESKTOP"),
                    const_cast<char *>("my.conf"),
                    nullptr};
    char *out[7];
    // Every -desktop switch, in any case, is removed; the other arguments keep their order and are
    // followed by a null.
    ASSERT_EQ(desktop_server_args(6, argv, out), 4);
    EXPECT_STREQ(out[0], "prog");
    EXPECT_STREQ(out[1], "-ports");
    EXPECT_STREQ(out[2], "81");
    EXPECT_STREQ(out[3], "my.conf");
    EXPECT_EQ(out[4], nullptr);
}

TEST(Switches, UsageTextIsExact) {
    EXPECT_STREQ(USAGE_TEXT,
                 "Usage: crvnwebserver [options]\n\nOptions:\n\t-install\t- Install the "
                 "webserver.\n\t-start\t- Start the webserver.\n\t-stop\t- Stop the "
                 "webserver.\n\t-uninstall\t- Uninstall the webserver.\n\t-desktop\t- Run as "
                 "a desktop application - (for debugging only).\n");
}

TEST(ServiceErrors, TextPerCode) {
    struct row {
        unsigned long code;
        const char *text;
    };
    // Known codes map to fixed texts; any other code, including 0, is printed as "System Error:"
    // with the code as a signed number, so 4294967295 shows as -1.
    const row rows[] = {
        {3, "Service executiable file can not be located."},
        {5, "Access Denied"},
        {6, "Invalid service handle."},
        {1051, "Can't stop since another service is dependent on this service."},
        {1053, "Timedout while waiting for service to respond to start request."},
        {1060, "Service does not exist on this machine."},
        {1068, "A service needed by this service is not running."},
        {1072, "Service already marked for deleting."},
        {0, "System Error: 0"},
        {2, "System Error: 2"},
        {1073, "System Error: 1073"},
        {4294967295UL, "System Error: -1"},
    };
    for (const row &r : rows)
        EXPECT_STREQ(service_error_text(r.code), r.text) << r.code;
}

TEST(ServiceErrors, OneSharedBuffer) {
    // The texts live in one shared buffer, so the second call rewrites what first points at.
    const char *first = service_error_text(5);
    service_error_text(6);
    EXPECT_STREQ(first, "Invalid service handle.");
}

void expect_status(const service_status &s, uint32_t state, uint32_t controls, uint32_t cp,
                   uint32_t hint) {
    EXPECT_EQ(s.state, state);
    EXPECT_EQ(s.controls_accepted, controls);
    EXPECT_EQ(s.checkpoint, cp);
    EXPECT_EQ(s.wait_hint_ms, hint);
}

TEST(StatusReports, Contents) {
    // Start pending waits 3000 ms at the given checkpoint, stop pending waits 1000 ms, and running
    // is the only report that accepts controls (13).
    expect_status(status_start_pending(2), 2, 0, 2, 3000);
    expect_status(status_running(), 4, 13, 0, 0);
    expect_status(status_stop_pending(17), 3, 0, 17, 1000);
    expect_status(status_stopped(), 1, 0, 0, 0);
}

TEST(ControlHandler, AnswersPerState) {
    struct row {
        uint32_t code, state;
        int signal, reload;
        uint32_t sent_state, controls, cp, hint;
    };
    // Stop or shutdown in any state but stopped requests termination and reports stop pending at
    // checkpoint 1; once stopped they only report stopped. Interrogate, parameter change and
    // unknown code 200 report the current state.
    const row rows[] = {
        {CONTROL_STOP, STATE_RUNNING, 1, 0, 3, 0, 1, 1000},
        {CONTROL_SHUTDOWN, STATE_RUNNING, 1, 0, 3, 0, 1, 1000},
        {CONTROL_STOP, STATE_START_PENDING, 1, 0, 3, 0, 1, 1000},
        {CONTROL_STOP, STATE_STOP_PENDING, 1, 0, 3, 0, 1, 1000},
        {CONTROL_STOP, STATE_STOPPED, 0, 0, 1, 5, 0, 0},
        {CONTROL_SHUTDOWN, STATE_STOPPED, 0, 0, 1, 5, 0, 0},
        {CONTROL_INTERROGATE, STATE_RUNNING, 0, 0, 4, 13, 0, 0},
        {CONTROL_INTERROGATE, STATE_START_PENDING, 0, 0, 2, 0, 0, 0},
        {CONTROL_INTERROGATE, STATE_STOP_PENDING, 0, 0, 3, 5, 0, 0},
        // The parameter change reloads a running server only.
        {CONTROL_PARAMCHANGE, STATE_RUNNING, 0, 1, 4, 13, 0, 0},
        {CONTROL_PARAMCHANGE, STATE_START_PENDING, 0, 0, 2, 0, 0, 0},
        {CONTROL_PARAMCHANGE, STATE_STOP_PENDING, 0, 0, 3, 5, 0, 0},
        {200, STATE_RUNNING, 0, 0, 4, 13, 0, 0},
    };
    for (const row &r : rows) {
        control_answer a = answer_control(r.code, r.state);
        SCOPED_TRACE(testing::Message() << "code " << r.code << " state " << r.state);
        EXPECT_EQ(a.signal_terminate, r.signal);
        EXPECT_EQ(a.request_reload, r.reload);
        expect_status(a.status, r.sent_state, r.controls, r.cp, r.hint);
    }
}

// A scripted backend: records the reports and, at each sleep, whether the
// server was still running (no stop requested).
struct fake_backend {
    std::vector<service_status> sent;
    int fail_report_at = -1; // index into sent that fails
    int fail_step = 0;       // 1 handler, 2 event, 3 thread
    // What the wait call returns; the default is the terminate wake-up, which starts the stop
    // loop.
    int wake = HOST_WAIT_TERMINATE;
    // The exit-code query reports the thread still active until this many sleeps have happened.
    int thread_ends_after_sleeps = 1000;
    bool server_fails = false; // the service thread ends before its server listens
    int sleeps = 0;
    int closed = 0;
    std::vector<int> running_at_sleep;
};

// The ops are captureless lambdas turned into function pointers, so they reach the current backend
// through this pointer, which SetUp sets.
fake_backend *fb;

// Entries are positional: control handler, report, terminate event, thread launch, server start,
// wait, exit code, sleep, close, and the reason text used in log messages.
const service_ops fake_ops = {
    nullptr,
    [](void *) { return fb->fail_step == 1 ? -1 : 0; },
    [](void *, const service_status *s) {
        fb->sent.push_back(*s);
        // Every report is kept, and only the one whose index equals fail_report_at fails.
        return static_cast<int>(fb->sent.size()) - 1 == fb->fail_report_at ? -1 : 0;
    },
    [](void *) { return fb->fail_step == 2 ? -1 : 0; },
    [](void *) { return fb->fail_step == 3 ? -1 : 0; },
    [](void *) { return fb->server_fails ? -1 : 0; },
    [](void *) { return fb->wake; },
    [](void *, uint32_t *code) {
        // A failing server makes the thread exit with 3, which then appears as the exit code of
        // the stopped report.
        if (fb->server_fails)
            *code = 3;
        else
            *code = fb->sleeps >= fb->thread_ends_after_sleeps ? 0 : STILL_ACTIVE_CODE;
        return 0;
    },
    [](void *) {
        fb->sleeps++;
        // Records at each sleep whether a stop had already been requested from the engine.
        fb->running_at_sleep.push_back(engine_stop_requested() ? 0 : 1);
    },
    [](void *) { fb->closed++; },
    [](void *) { return "the reason"; },
};

class ServiceRoutine : public ::testing::Test {
  protected:
    fake_backend backend;
    void SetUp() override {
        // Points the fake ops at this test's backend and clears any stop flag a previous test left
        // set.
        fb = &backend;
        engine_clear_stop();
        log_host host = {1, SERVICE_NAME, 0, nullptr, nullptr, nullptr, nullptr};
        log_set_host(&host);
    }
    void TearDown() override {
        engine_clear_stop();
        log_set_host(nullptr);
    }
    // Checkpoints of the reports sent in one state, in the order sent.
    std::vector<uint32_t> checkpoints_of(uint32_t state) {
        std::vector<uint32_t> out;
        for (const service_status &s : backend.sent)
            if (s.state == state) out.push_back(s.checkpoint);
        return out;
    }
};

// The thread never ends here, so the stop loop sends checkpoints 2 through 60 with 59 sleeps in
// between, then reports stopped and closes once; stop was already requested at the first sleep.
TEST_F(ServiceRoutine, StopLoopReportsCheckpoints2To60WhileTheThreadRuns) {
    run_service_routine(&fake_ops);
    std::vector<uint32_t> expected;
    for (uint32_t cp = 2; cp <= 60; cp++)
        expected.push_back(cp);
    EXPECT_EQ(checkpoints_of(STATE_STOP_PENDING), expected);
    EXPECT_EQ(backend.sleeps, 59);
    EXPECT_EQ(backend.running_at_sleep.front(), 0);
    EXPECT_EQ(backend.sent.back().state, static_cast<uint32_t>(STATE_STOPPED));
    EXPECT_EQ(service_reported_state.load(), static_cast<uint32_t>(STATE_STOPPED));
    EXPECT_EQ(backend.closed, 1);
}

TEST_F(ServiceRoutine, StartReportsThenStopsWhenTheThreadEnds) {
    backend.thread_ends_after_sleeps = 3;
    run_service_routine(&fake_ops);
    // Two start-pending reports, running, stop pending at 2, 3 and 4 (one sleep after each), and
    // stopped once the exit code turns 0: seven in all.
    ASSERT_EQ(backend.sent.size(), 7u);
    expect_status(backend.sent[0], 2, 0, 1, 3000);
    expect_status(backend.sent[1], 2, 0, 2, 3000);
    expect_status(backend.sent[2], 4, 13, 0, 0);
    EXPECT_EQ(checkpoints_of(STATE_STOP_PENDING), (std::vector<uint32_t>{2, 3, 4}));
    expect_status(backend.sent[6], 1, 0, 0, 0);
}

TEST_F(ServiceRoutine, AFailedStopReportEndsTheLoop) {
    // Reports 0 to 2 are start and running, 3 to 5 carry checkpoints 2 to 4, and report 6
    // (checkpoint 5) fails, so the loop ends after 3 sleeps.
    backend.fail_report_at = 6; // the fourth stop-pending report
    run_service_routine(&fake_ops);
    EXPECT_EQ(checkpoints_of(STATE_STOP_PENDING), (std::vector<uint32_t>{2, 3, 4, 5}));
    EXPECT_EQ(backend.sleeps, 3);
    EXPECT_EQ(backend.sent.back().state, static_cast<uint32_t>(STATE_STOPPED));
}

TEST_F(ServiceRoutine, ThreadEndingByItselfGoesStraightToStopped) {
    // When the wait says the thread ended, running goes straight to stopped and no stop is ever
    // requested.
    backend.wake = HOST_WAIT_THREAD_ENDED;
    run_service_routine(&fake_ops);
    ASSERT_EQ(backend.sent.size(), 4u);
    EXPECT_EQ(backend.sent[2].state, static_cast<uint32_t>(STATE_RUNNING));
    EXPECT_EQ(backend.sent[3].state, static_cast<uint32_t>(STATE_STOPPED));
    EXPECT_FALSE(engine_stop_requested());
}

TEST_F(ServiceRoutine, AServerThatCannotListenIsNeverReportedRunning) {
    // The thread exits with 3 before listening: no running report, no sleeps, stopped with exit
    // code 3, and the handle still closed once.
    backend.server_fails = true;
    run_service_routine(&fake_ops);
    ASSERT_EQ(backend.sent.size(), 3u);
    expect_status(backend.sent[0], 2, 0, 1, 3000);
    expect_status(backend.sent[1], 2, 0, 2, 3000);
    expect_status(backend.sent[2], 1, 0, 0, 0);
    EXPECT_EQ(backend.sent[2].exit_code, 3u);
    EXPECT_EQ(backend.sleeps, 0);
    EXPECT_EQ(backend.closed, 1);
}

TEST_F(ServiceRoutine, StartFailuresAreLoggedAndReportStopped) {
    struct row {
        int fail_step, fail_report_at;
        const char *message;
        size_t reports;
    };
    // Reports counts the failing report plus the final stopped one; the messages number report
    // attempts #1 to #4, and failing steps 1 to 3 name the handler, the terminate event and the
    // thread launch.
    const row rows[] = {
        {1, -1, "Fail error while registring control handler: the reason", 1},
        {0, 0, "Fail error while starting service #1: the reason", 2},
        {2, -1, "Fail error while starting service #2 - Creating Terminate event: the reason", 2},
        {0, 1, "Fail error while starting service #3: the reason", 3},
        {3, -1, "Failed to launch WEBSERVER service thread: the reason", 3},
        {0, 2, "Fail error while starting service #4: the reason", 4},
    };
    for (const row &r : rows) {
        // Reassigning the member keeps fb valid while giving each row a clean backend.
        backend = fake_backend();
        backend.fail_step = r.fail_step;
        backend.fail_report_at = r.fail_report_at;
        run_service_routine(&fake_ops);
        EXPECT_STREQ(log_event_message(), r.message);
        ASSERT_EQ(backend.sent.size(), r.reports) << r.message;
        EXPECT_EQ(backend.sent.back().state, static_cast<uint32_t>(STATE_STOPPED));
        EXPECT_EQ(backend.sleeps, 0);
    }
}

} // namespace
